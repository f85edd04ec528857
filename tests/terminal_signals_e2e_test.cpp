// End-to-end tests of the terminal at signals: a stop and a continue typed
// at an interactive shell, the signals that end a run of the real zarn (with
// the pane's output held, and without), and a file-size limit. The terminal
// must be clean afterwards, the board files consistent.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/board_state.h"
#include "reliability/child_process.h"
#include "support/board_fixture.h"
#include "support/mapping_refused.h"
#include "support/model_dump.h"
#include "support/required_tool.h"
#include "support/temp_dir.h"
#include "support/test_wrapper.h"
#include "support/given_back.h"
#include "support/tmux_session.h"

namespace zarn::testing {
namespace {

using namespace std::chrono_literals;

bool bashAvailable() { return access("/bin/bash", X_OK) == 0; }

/// Every cell the model holds shows on the pane, except blank model cells
/// on rows the shell wrote on (its job messages, its prompt); there must be
/// such shell text, and none anywhere else.
void expectModelPlusShellLines(const TmuxSession& session, const ModelDump& model, const std::vector<int>& shellRows) {
  const std::vector<std::string> rows = session.screenRows();
  const std::vector<std::vector<CapturedCell>> cells = session.screenCells();
  int shellCells = 0;
  for (int line = 1; line <= 25; ++line) {
    const ModelDump::Line& l = model.lines[static_cast<std::size_t>(line - 1)];
    const bool shellRow = std::find(shellRows.begin(), shellRows.end(), line) != shellRows.end();
    for (int c = 0; c < model.width; ++c) {
      const char want = l.chars[static_cast<std::size_t>(c)];
      const char got = rows[static_cast<std::size_t>(line - 1)][static_cast<std::size_t>(c)];
      if (want == ' ' && got != ' ' && shellRow) {
        ++shellCells;
        continue;
      }
      ASSERT_EQ(got, want) << "row " << line << " column " << c + 1;
      if (want == ' ') continue;
      const CapturedCell& cell = cells[static_cast<std::size_t>(line - 1)][static_cast<std::size_t>(c)];
      const int attribute = l.attributes[static_cast<std::size_t>(c)];
      EXPECT_EQ(pcForeground(cell), attribute & 0x0F) << "row " << line << " column " << c + 1;
      EXPECT_EQ(pcBackground(cell), (attribute >> 4) & 0x07) << "row " << line << " column " << c + 1;
    }
  }
  EXPECT_GT(shellCells, 0) << "the shell's lines are gone";
}

struct StopCase {
  const char* name;
  bool scrollWhileStopped;  // run `seq 1 60` at the shell while the run is stopped
};

class JobControlE2eTest : public ::testing::TestWithParam<StopCase> {
 protected:
  void SetUp() override {
    ZARN_REQUIRE_TOOL(TmuxSession::available(), "tmux");
    ZARN_REQUIRE_TOOL(bashAvailable(), "bash");
  }
};

TEST_P(JobControlE2eTest, StopGivesTheTerminalBackAndContinueTakesItAgain) {
  const StopCase& c = GetParam();
  TmuxSession session(80, 25);
  const std::string dump = (session.directory() / "model.dump").string();
  PaneRun run;
  run.interactive = true;
  // Not under ZARN_TEST_WRAPPER: valgrind does not carry out a stop
  // signal's default action, so a run under it never stops.
  run.argv = {ZARN_CONSOLE_SCRIPT, "slow", dump};
  ASSERT_TRUE(session.start(run));
  ASSERT_TRUE(session.waitForText("slow line 3"));
  session.sendKeys({"C-z"});
  ASSERT_TRUE(session.waitForText("Stopped"));
  ASSERT_TRUE(session.waitForPrompt()) << ::testing::PrintToString(session.screenRows());
  // Given back: the cursor shows at the shell's prompt.
  const PaneCursor stopped = session.cursor();
  EXPECT_TRUE(stopped.visible);

  if (c.scrollWhileStopped) {
    // No scroll region is left: the whole pane scrolls, its last row too.
    session.typeLine("seq 1 60");
    ASSERT_TRUE(session.waitForText("60"));
    ASSERT_TRUE(session.waitForPrompt());
    const std::vector<std::string> rows = session.screenRows();
    EXPECT_EQ(rows[0].substr(0, 3), "37 ");
    EXPECT_EQ(rows[23].substr(0, 3), "60 ");
    EXPECT_EQ(rows[24].substr(0, 2), "$ ");
    EXPECT_EQ(session.cursor().y, 24);
  }

  session.typeLine("fg");
  ASSERT_TRUE(session.waitForText("done"));
  ASSERT_TRUE(session.waitForPrompt());
  const ModelDump model = readDump(dump);
  if (!c.scrollWhileStopped) {
    // The terminal echoes ^Z where the last output left its cursor, before
    // the stop is handled; then come the job message, the prompt, "fg" and
    // the job's name (each may take two rows), and the prompt on the row
    // below the end's "done".
    const std::vector<std::string> rows = session.screenRows();
    const auto echoed = std::find_if(rows.begin(), rows.end(), [](const std::string& row) {
      return row.find("^Z") != std::string::npos;
    });
    ASSERT_NE(echoed, rows.end());
    const int firstShellLine = static_cast<int>(echoed - rows.begin()) + 1;
    const int promptLine = stopped.y + 1;
    const PaneCursor end = session.cursor();
    std::vector<int> shellLines = {end.y + 1};
    for (int line = firstShellLine; line <= promptLine + 2; ++line) shellLines.push_back(line);
    expectModelPlusShellLines(session, model, shellLines);
    EXPECT_EQ(model.lines[static_cast<std::size_t>(model.cursorLine - 1)].chars.substr(0, 4), "done");
    EXPECT_EQ(end.y + 1, model.cursorLine + 1);
    EXPECT_EQ(end.x + 1, 3);  // behind the prompt "$ "
  }
  ASSERT_TRUE(session.waitForEnd());
  EXPECT_EQ(session.exitStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stops, JobControlE2eTest,
                         ::testing::Values(StopCase{"ThenFg", false}, StopCase{"ScrollAtTheShellThenFg", true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

/// Enough messages to one flagged user that their numbers fill a held terminal.
constexpr int kMessages = 6000;

/// The board after a run cut short: only received bits changed, in record
/// order from the first, ZARN.IDX as before or as a whole run saves it, and
/// no file left behind.
void expectConsistent(const DirectoryState& before, const DirectoryState& after) {
  EXPECT_EQ(forbiddenChanges(before, after), "");
  EXPECT_TRUE(addedNames(before, after).empty());
  const std::vector<int> marked = newlyMarked(before, after);
  for (std::size_t i = 0; i < marked.size(); ++i) {
    ASSERT_EQ(marked[i], static_cast<int>(i) + 1) << "marked out of order";
  }
  const std::string saved = after.at("ZARN.IDX");
  EXPECT_TRUE(saved == before.at("ZARN.IDX") || saved == " " + std::to_string(kMessages) + " \r\n") << saved;
}

struct EndingCase {
  const char* name;
  int signal;
  bool held;  // the pane's output stays held (tmux server stopped) until the run has ended, not only until the signal
};

class EndingSignalE2eTest : public ::testing::TestWithParam<EndingCase> {
 protected:
  void SetUp() override { ZARN_REQUIRE_TOOL(TmuxSession::available(), "tmux"); }
};

TEST_P(EndingSignalE2eTest, LeavesACleanTerminalWithinASecondAndConsistentFiles) {
  const EndingCase& c = GetParam();
  TempDir board;
  writeBoard(board.path().string(), oneRecipientBoard(kMessages));
  const DirectoryState before = readDirectoryState(board.path());

  TmuxSession session(80, 25);
  const std::string pidFile = (session.directory() / "pid").string();
  // ZARN starts only once the server is stopped: on a busy machine a run
  // started earlier could end before the test holds it up. Not "go": the
  // session writes that one itself as it starts the pane.
  const std::string goFile = (session.directory() / "zarn-go").string();
  PaneRun run;
  run.directory = board.path();
  std::vector<std::string> zarn = underTestWrapper({ZARN_BINARY, "a1"});
  run.argv = {"/bin/sh", "-c",
              "ulimit -c 0; echo $$ > '" + pidFile + "'; while [ ! -e '" + goFile + "' ]; do sleep 0.01; done; exec \"$@\"",
              "sh"};
  run.argv.insert(run.argv.end(), zarn.begin(), zarn.end());
  run.timeout = allowForWrapper(run.timeout);
  run.afterCommand = kGivenBackProbe;  // what shows the terminal was given back
  // The server is stopped from the start, so a key typed ahead keeps the run
  // from asking for the cursor: a held terminal would answer only after the
  // run, to the shell.
  run.keysAhead = "x";
  ASSERT_TRUE(session.start(run));
  const int server = session.serverPid();
  // Held from the start: the run blocks once the pane's buffer is full.
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  const auto started = std::chrono::steady_clock::now();
  const std::string pidLine = readWholeLine(pidFile, allowForWrapper(10s));
  ASSERT_FALSE(pidLine.empty()) << "the pane's shell wrote no pid";
  const pid_t pid = std::stoi(pidLine);
  writeFile(goFile, "");
  // Once the shell has become ZARN, a second for it to fill the held pane.
  const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
  while (readFile(comm) == "sh\n" && std::chrono::steady_clock::now() - started < allowForWrapper(20s))
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(allowForWrapper(1s));

  // The signal first, while the run waits on the stopped pane: a run let go
  // first may end before the signal reaches it when the test gets the CPU late.
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(pid, c.signal), 0);
  if (!c.held) kill(server, SIGCONT);
  while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() - sent < 10s) std::this_thread::sleep_for(5ms);
  const auto took = std::chrono::steady_clock::now() - sent;
  if (c.held) kill(server, SIGCONT);
  if (!testWrapperSet()) {  // valgrind is far slower than a second allows
    EXPECT_LT(took, 1s) << "the signal took effect only after " << (took / 1ms) << " ms";
  }

  ASSERT_TRUE(session.waitForEnd());
  EXPECT_EQ(session.exitStatus(), 128 + c.signal);
  expectTerminalGivenBack(session);
  expectConsistent(before, readDirectoryState(board.path()));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalE2eTest,
                         ::testing::Values(EndingCase{"Sigquit", SIGQUIT, false}, EndingCase{"Sigusr1", SIGUSR1, false},
                                           EndingCase{"Sigxcpu", SIGXCPU, false}, EndingCase{"Sigterm", SIGTERM, false},
                                           EndingCase{"SigtermWhileHeld", SIGTERM, true},
                                           EndingCase{"SigquitWhileHeld", SIGQUIT, true}),
                         [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

TEST(FileSizeLimitE2eTest, EndsInTheErrorTrapWithConsistentFiles) {
  ZARN_REQUIRE_TOOL(access("/usr/bin/prlimit", X_OK) == 0, "prlimit (util-linux)");
  ZARN_REQUIRE_TOOL(access("/usr/bin/fiu-run", X_OK) == 0, "fiu-run (fiu-utils)");
  TempDir board;
  writeBoard(board.path().string(), oneRecipientBoard(kMessages));
  const DirectoryState before = readDirectoryState(board.path());
  // Writes from byte 100 * 187 on fail: headers 1 to 100 are marked, 101 is
  // not. fiu refuses the mapping, so the marks go by read and write: a mark
  // through a mapping grows no file and meets no limit.
  ChildRun run;
  static_assert(100 * 187 == 18700);
  run.argv = {"/bin/sh", "-c", ZARN_MAPPING_REFUSED("/usr/bin/prlimit --fsize=18700") " \"$@\"", "sh"};
  for (const std::string& word : underTestWrapper({ZARN_BINARY, "a1"})) run.argv.push_back(word);
  run.directory = board.path();
  run.timeout = allowForWrapper(std::chrono::seconds(30));
  const ChildOutcome outcome = runChild(run);
  ASSERT_TRUE(outcome.exited) << "ended by signal " << outcome.signal;
  EXPECT_EQ(outcome.exitStatus, 1);
  const DirectoryState after = readDirectoryState(board.path());
  expectConsistent(before, after);
  EXPECT_EQ(newlyMarked(before, after).size(), 100u);
  EXPECT_EQ(after.at("ZARN.IDX"), before.at("ZARN.IDX"));
}

}  // namespace
}  // namespace zarn::testing
