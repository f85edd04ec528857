// End-to-end tests of the start-up question for the cursor: keys typed
// before the run stay for the shell, a terminal that answers late (a
// pseudo-terminal of the test's own) has its answer read off by the run
// instead of by the shell, and the terminal's modes come back after the run
// and while it is stopped.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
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
  std::string leftInput;  // what the shell reads next, as a Python bytes literal (not after a signal)
  const char* event = "";  // before the answer: "stop" (Ctrl-Z, then fg) or "end" (SIGTERM)
  int eventAtMs = 0;
  std::string status = "0";  // as late_terminal.py writes it: -15 is an end by SIGTERM
};

void PrintTo(const LateCase& c, std::ostream* out) { *out << c.name; }

/// The seven lines late_terminal.py writes after the command has exited.
struct LateResult {
  std::string status, left, shown, asked;
  std::string modesBefore, modesAfter, modesStopped;  // as `stty -a` shows them
};

LateResult readLateResult(const std::string& path) {
  std::ifstream in(path);
  LateResult r;
  for (std::string* line : {&r.status, &r.left, &r.shown, &r.asked, &r.modesBefore, &r.modesAfter, &r.modesStopped})
    std::getline(in, *line);
  return r;
}

/// zarn a1 on a small board in late_terminal.py's terminal, as the case says.
LateResult runLate(const LateCase& c) {
  TempDir board;
  writeBoard(board.path().string(), smallBoard());
  const std::string result = (board.path() / "late.result").string();
  ChildRun run;
  run.argv = {"/usr/bin/python3", ZARN_LATE_TERMINAL, std::to_string(c.answerAfterMs), std::to_string(c.keyAtMs),
              c.keys, result};
  if (*c.event != '\0') {
    run.argv.push_back(c.event);
    run.argv.push_back(std::to_string(c.eventAtMs));
  }
  run.argv.push_back("--");
  // A stop not under ZARN_TEST_WRAPPER: valgrind does not carry out a stop
  // signal's default action, so a run under it never stops.
  const std::vector<std::string> zarn = {ZARN_BINARY, "a1"};
  for (const std::string& word : std::string_view(c.event) == "stop" ? zarn : underTestWrapper(zarn))
    run.argv.push_back(word);
  run.directory = board.path();
  run.errorFile = board.path() / "late.err";
  // A terminal type of its own: without one (cron, CI) ZARN draws nothing and asks nothing.
  run.env = {"TERM=xterm"};
  run.timeout = allowForWrapper(std::chrono::seconds(60));
  const ChildOutcome outcome = runChild(run);
  EXPECT_TRUE(outcome.exited && outcome.exitStatus == 0) << "the harness failed: " << readFile(run.errorFile.string());

  return readLateResult(result);
}

/// Echo and line input as `stty -a` shows them ("icanon echo", "-icanon -echo", ...).
std::string echoAndLineInput(const std::string& modes) {
  std::istringstream words(modes);
  std::string shown;
  for (std::string word; words >> word;) {
    if (word == "echo" || word == "-echo" || word == "icanon" || word == "-icanon")
      shown += (shown.empty() ? "" : " ") + word;
  }
  return shown;
}

/// The shell gets its terminal back as it was, echo and line input on, after
/// the run and while it is stopped.
void expectModesGivenBack(const LateCase& c, const LateResult& r) {
  ASSERT_EQ(echoAndLineInput(r.modesBefore), "icanon echo") << r.modesBefore;
  EXPECT_EQ(echoAndLineInput(r.modesAfter), "icanon echo") << "after the run";
  EXPECT_EQ(r.modesAfter, r.modesBefore) << "after the run";
  if (std::string_view(c.event) == "stop") {
    EXPECT_EQ(echoAndLineInput(r.modesStopped), "icanon echo") << "while stopped";
    EXPECT_EQ(r.modesStopped, r.modesBefore) << "while stopped";
  } else {
    EXPECT_EQ(r.modesStopped, "not stopped");
  }
}

class LateAnswerE2eTest : public ::testing::TestWithParam<LateCase> {
 protected:
  void SetUp() override {
    ZARN_REQUIRE_TOOL(access("/usr/bin/python3", X_OK) == 0, "python3");
    ZARN_REQUIRE_TOOL(access("/bin/stty", X_OK) == 0, "stty");
  }
};

TEST_P(LateAnswerE2eTest, TheAnswerNeverReachesTheShell) {
  const LateCase& c = GetParam();
  const LateResult r = runLate(c);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.asked, "asked");
  EXPECT_EQ(r.left, c.leftInput) << "left for the shell";
  EXPECT_EQ(r.shown.find("5;1R"), std::string::npos) << "the answer was echoed: " << r.shown;
  expectModesGivenBack(c, r);
}

/// A stop or an end while the answer is still due. A stop after the
/// start-up wait gives the answer up, and after an end it comes too late:
/// it may reach the shell; the modes come back all the same.
using LateAnswerSignalE2eTest = LateAnswerE2eTest;

TEST_P(LateAnswerSignalE2eTest, TheShellGetsItsModesBack) {
  const LateCase& c = GetParam();
  const LateResult r = runLate(c);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.asked, "asked");
  expectModesGivenBack(c, r);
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

// The run waits 300 ms for the answer at start-up and reads a later one off
// at its end, up to a second after the question; a small board's run is at
// its end long before that. A stop or an end 150 ms after the question
// comes in the start-up wait (on a busy machine it may come later: the
// modes must come back either way), 350 ms after it in the end's.
INSTANTIATE_TEST_SUITE_P(
    Answers, LateAnswerSignalE2eTest,
    ::testing::Values(LateCase{"After600msStoppedInTheStartUpWait", 600, 0, "", "", "stop", 150},
                      LateCase{"After600msStoppedInTheEndsWait", 600, 0, "", "", "stop", 350},
                      LateCase{"After600msEndedInTheStartUpWait", 600, 0, "", "", "end", 150, "-15"},
                      LateCase{"After600msEndedInTheEndsWait", 600, 0, "", "", "end", 350, "-15"}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarn::testing
