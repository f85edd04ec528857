// End-to-end tests of the console on a real terminal: console_script runs a
// sequence in a tmux pane and dumps its screen model; the pane's text,
// colours and cursor must show exactly that model, through the window that
// the pane's size and start cursor give, and the shell's filler everywhere
// the program did not write.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/model_dump.h"
#include "support/required_tool.h"
#include "support/test_wrapper.h"
#include "support/tmux_session.h"
#include "support/temp_dir.h"

namespace zarn::testing {
namespace {

struct Scenario {
  const char* sequence;
  int width, height, startRow, startColumn;
  int offset;  // model line l shows on terminal row l + offset
};

std::ostream& operator<<(std::ostream& out, const Scenario& s) {
  return out << s.sequence << "_" << s.width << "x" << s.height << "_at_" << s.startRow << "_" << s.startColumn;
}

class ConsoleE2eTest : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    ZARN_REQUIRE_TOOL(TmuxSession::available(), "tmux");
  }

  /// Runs a sequence and returns its model dump; the run must end with status 0.
  ModelDump runSequence(TmuxSession& session, const Scenario& s, PaneRun run = {}) {
    std::string dumpFile = (session.directory() / "model.dump").string();
    run.argv = underTestWrapper({ZARN_CONSOLE_SCRIPT, s.sequence, dumpFile});
    run.timeout = allowForWrapper(run.timeout);
    run.startRow = s.startRow;
    run.startColumn = s.startColumn;
    EXPECT_TRUE(session.run(run)) << "the run did not end";
    EXPECT_EQ(session.exitStatus(), 0);
    return readDump(dumpFile);
  }
};

TEST_P(ConsoleE2eTest, PaneShowsTheModel) {
  const Scenario& s = GetParam();
  TmuxSession session(s.width, s.height);
  ModelDump model = runSequence(session, s);
  EXPECT_EQ(model.width, s.width >= 80 ? 80 : 40);
  expectScreenShowsModel(session, model, s.offset);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, ConsoleE2eTest,
    ::testing::Values(Scenario{"lines", 80, 25, 1, 1, 0},       // top left
                      Scenario{"lines", 80, 25, 12, 30, 0},     // mid-screen, behind a prompt
                      Scenario{"lines", 80, 25, 25, 1, 0},      // on line 25, outside the text area
                      Scenario{"marking", 80, 25, 12, 1, 0},    // hundreds of scrolls
                      Scenario{"marking", 40, 25, 5, 1, 0},     // two zones a line
                      Scenario{"colours", 80, 25, 1, 1, 0},
                      Scenario{"colours", 40, 25, 3, 1, 0},
                      Scenario{"wrap", 80, 25, 10, 1, 0},       // ends wrap pending
                      Scenario{"wrap", 40, 25, 1, 1, 0},
                      Scenario{"lines", 80, 30, 30, 1, 5},      // taller: window moved down to the cursor
                      Scenario{"marking", 80, 30, 30, 1, 5},
                      Scenario{"colours", 80, 30, 30, 1, 5},    // clearing moves the window to the top
                      Scenario{"colours", 132, 50, 50, 1, 25},  // and blanks the whole window
                      Scenario{"colours", 110, 35, 12, 1, 0},
                      Scenario{"lines", 80, 30, 8, 1, 0},       // taller, cursor inside rows 1..25
                      Scenario{"marking", 80, 24, 24, 1, 0},    // line 25 not shown
                      Scenario{"colours", 40, 24, 10, 1, 0}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
      std::ostringstream name;
      name << info.param;
      return name.str();
    });

class ConsoleE2eRunTest : public ConsoleE2eTest {};

TEST_F(ConsoleE2eRunTest, EachBeepRingsTheBellOnce) {
  TmuxSession session(80, 25);
  Scenario s{"beep", 80, 25, 4, 1, 0};
  ModelDump model = runSequence(session, s);
  EXPECT_EQ(countBells(session.rawOutput()), 2);
  expectScreenShowsModel(session, model, 0);
}

TEST_F(ConsoleE2eRunTest, RedirectedStdoutStaysEmpty) {
  TmuxSession session(80, 25);
  Scenario s{"colours", 80, 25, 1, 1, 0};
  PaneRun run;
  run.stdoutFile = (session.directory() / "stdout.txt").string();
  ModelDump model = runSequence(session, s, run);
  EXPECT_EQ(readFile(run.stdoutFile), "");
  expectScreenShowsModel(session, model, 0);
}

TEST_F(ConsoleE2eRunTest, SigtermLeavesTheTerminalRestored) {
  TmuxSession session(80, 25);
  PaneRun run;
  run.argv = underTestWrapper({ZARN_CONSOLE_SCRIPT, "sigterm"});
  run.timeout = allowForWrapper(run.timeout);
  // With auto-wrap back on and no scroll region, 100 zeros behind "last
  // words" fill row 24 and go on into row 25 without scrolling.
  run.afterCommand = "printf '%0100d' 0";
  ASSERT_TRUE(session.run(run));
  EXPECT_EQ(session.exitStatus(), 128 + SIGTERM);

  std::vector<std::string> rows = session.screenRows();
  EXPECT_EQ(rows[23], "last words" + std::string(70, '0'));
  EXPECT_EQ(rows[24], std::string(30, '0') + TmuxSession::fillerRow(25, 80).substr(30));
  EXPECT_EQ(rows[22].substr(0, 26), "line before the signal 29 ");
  PaneCursor cursor = session.cursor();
  EXPECT_EQ(cursor.x, 30);
  EXPECT_EQ(cursor.y, 24);
  EXPECT_TRUE(cursor.visible);
}

}  // namespace
}  // namespace zarn::testing
