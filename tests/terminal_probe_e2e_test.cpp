// End-to-end tests of the start-up question for the cursor: keys typed
// before the run stay for the shell, and a terminal that answers late (a
// pseudo-terminal of the test's own) has its answer read off by the run
// instead of by the shell.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/child_process.h"
#include "support/board_fixture.h"
#include "support/required_tool.h"
#include "support/temp_dir.h"
#include "support/test_wrapper.h"
#include "support/tmux_session.h"

namespace zarn::testing {
namespace {

TestBoard smallBoard() {
  TestBoard board;
  board.users = {{"Calling Sysop", {0x01, 0, 0, 0}}};
  board.messages = {{1, 1, "Calling Sysop"}, {2, 1, "Someone Else"}, {3, 1, "calling sysop"}};
  board.highest = 3;
  return board;
}

struct TypedAheadCase {
  const char* name;
  bool lineEnded;  // Enter typed ahead too, or only after the run
};

class TypedAheadE2eTest : public ::testing::TestWithParam<TypedAheadCase> {
 protected:
  void SetUp() override {
    ZARN_REQUIRE_TOOL(TmuxSession::available(), "tmux");
    ZARN_REQUIRE_TOOL(access("/bin/bash", X_OK) == 0, "bash");
  }
};

TEST_P(TypedAheadE2eTest, KeysTypedBeforeTheRunReachTheShell) {
  const TypedAheadCase& c = GetParam();
  TempDir board;
  writeBoard(board.path().string(), smallBoard());
  TmuxSession session(80, 25);
  const std::string got = (session.directory() / "got").string();
  PaneRun run;
  run.directory = board.path();
  std::vector<std::string> zarn = underTestWrapper({ZARN_BINARY, "a1"});
  run.argv = {"/bin/bash", "-c", "sleep 1; \"$@\"; read -r -t 5 line; echo \"GOT<$line>\" > '" + got + "'", "bash"};
  run.argv.insert(run.argv.end(), zarn.begin(), zarn.end());
  run.timeout = allowForWrapper(run.timeout);
  ASSERT_TRUE(session.start(run));
  session.sendKeys({"-l", "hello world"});
  if (c.lineEnded) session.sendKeys({"Enter"});
  ASSERT_TRUE(session.waitForText("messages set to received.", allowForWrapper(std::chrono::seconds(20))));
  if (!c.lineEnded) session.sendKeys({"Enter"});
  ASSERT_TRUE(session.waitForEnd());
  EXPECT_EQ(session.exitStatus(), 0);
  EXPECT_EQ(readFile(got), "GOT<hello world>\n");
}

INSTANTIATE_TEST_SUITE_P(Keys, TypedAheadE2eTest,
                         ::testing::Values(TypedAheadCase{"WholeLine", true}, TypedAheadCase{"LineNotYetEnded", false}),
                         [](const ::testing::TestParamInfo<TypedAheadCase>& info) { return std::string(info.param.name); });

struct LateCase {
  const char* name;
  int answerAfterMs;
  int keyAtMs;
  std::string keys;       // typed after the question, before the answer or after it
  std::string leftInput;  // what the shell reads next, as a Python bytes literal
};

/// The four lines late_terminal.py writes after the command has exited.
struct LateResult {
  std::string status, left, shown, asked;
};

LateResult readLateResult(const std::string& path) {
  std::ifstream in(path);
  LateResult r;
  std::getline(in, r.status);
  std::getline(in, r.left);
  std::getline(in, r.shown);
  std::getline(in, r.asked);
  return r;
}

class LateAnswerE2eTest : public ::testing::TestWithParam<LateCase> {
 protected:
  void SetUp() override { ZARN_REQUIRE_TOOL(access("/usr/bin/python3", X_OK) == 0, "python3"); }
};

TEST_P(LateAnswerE2eTest, TheAnswerNeverReachesTheShell) {
  const LateCase& c = GetParam();
  TempDir board;
  writeBoard(board.path().string(), smallBoard());
  const std::string result = (board.path() / "late.result").string();
  ChildRun run;
  run.argv = {"/usr/bin/python3", ZARN_LATE_TERMINAL, std::to_string(c.answerAfterMs), std::to_string(c.keyAtMs),
              c.keys, result, "--"};
  for (const std::string& word : underTestWrapper({ZARN_BINARY, "a1"})) run.argv.push_back(word);
  run.directory = board.path();
  // A terminal type of its own: without one (cron, CI) ZARN draws nothing and asks nothing.
  run.env = {"TERM=xterm"};
  run.timeout = allowForWrapper(std::chrono::seconds(60));
  const ChildOutcome outcome = runChild(run);
  ASSERT_TRUE(outcome.exited && outcome.exitStatus == 0) << "the harness failed";

  const LateResult r = readLateResult(result);
  EXPECT_EQ(r.status, "0");
  EXPECT_EQ(r.asked, "asked");
  EXPECT_EQ(r.left, c.leftInput) << "left for the shell";
  EXPECT_EQ(r.shown.find("5;1R"), std::string::npos) << "the answer was echoed: " << r.shown;
}

TEST(RefusedPushBackE2eTest, NoQuestionIsAskedWhereKeysCouldNotBeGivenBack) {
  // Keys typed while an answer is awaited are read with it; where the system
  // refuses to put them back, they would be lost: the run asks nothing and
  // starts at column 1 of the last row.
  ZARN_REQUIRE_TOOL(access("/usr/bin/python3", X_OK) == 0, "python3");
  TempDir board;
  writeBoard(board.path().string(), smallBoard());
  const std::string result = (board.path() / "late.result").string();
  const std::string refusals = (board.path() / "refusals").string();
  ChildRun run;
  run.argv = {"/usr/bin/python3", ZARN_LATE_TERMINAL, "400", "200", "k", result, "--"};
  for (const std::string& word : underTestWrapper({ZARN_BINARY, "a1"})) run.argv.push_back(word);
  run.directory = board.path();
  run.env = sanitizerEnvironment();
  run.env.push_back("TERM=xterm");
  run.env.push_back(std::string("LD_PRELOAD=") + ZARN_REFUSED_PUSH_BACK);
  run.env.push_back("ZARN_PUSH_BACK_LOG=" + refusals);
  run.timeout = allowForWrapper(std::chrono::seconds(60));
  const ChildOutcome outcome = runChild(run);
  ASSERT_TRUE(outcome.exited && outcome.exitStatus == 0) << "the harness failed";

  const LateResult r = readLateResult(result);
  EXPECT_EQ(r.status, "0");
  EXPECT_TRUE(readFile(refusals).starts_with("refused\n")) << "the push-back was never tried";
  EXPECT_EQ(r.asked, "not asked");
  EXPECT_EQ(r.left, "b'k'") << "left for the shell";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LateAnswerE2eTest,
    ::testing::Values(LateCase{"InTime", 50, 0, "", "b''"},
                      LateCase{"After400ms", 400, 0, "", "b''"},
                      LateCase{"After400msWithAKeyTypedBefore", 400, 200, "k", "b'k'"},
                      LateCase{"After400msWithAnArrowKeyTypedBefore", 400, 200, "\033[A", "b'\\x1b[A'"}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarn::testing
