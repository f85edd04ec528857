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

#include "support/required_tool.h"
#include "support/test_wrapper.h"
#include "support/tmux_session.h"
#include "support/temp_dir.h"

namespace zarn::testing {
namespace {

struct ModelDump {
  struct Line {
    int origin = 0;          // line whose terminal content the unwritten cells still show
    std::string chars;
    std::vector<int> attributes;
    std::string written;     // '1' for cells the program wrote or cleared
  };
  int width = 0;
  int cursorLine = 0;
  int cursorColumn = 0;
  std::vector<Line> lines;  // 25
};

ModelDump readDump(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  ModelDump dump;
  std::string word, text;
  in >> word >> dump.width >> word >> dump.cursorLine >> dump.cursorColumn;
  std::getline(in, text);
  for (int line = 1; line <= 25 && in; ++line) {
    ModelDump::Line l;
    in >> word >> l.origin;
    std::getline(in, text);
    std::getline(in, l.chars);
    std::getline(in, text);
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) l.attributes.push_back(std::stoi(text.substr(i, 2), nullptr, 16));
    std::getline(in, l.written);
    dump.lines.push_back(l);
  }
  if (dump.lines.size() != 25) throw std::runtime_error("short model dump " + path);
  return dump;
}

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

/// The pane must show the model through the window, and the filler elsewhere.
void expectScreenShowsModel(const TmuxSession& session, const ModelDump& model, int offset) {
  std::vector<std::string> rows = session.screenRows();
  std::vector<std::vector<CapturedCell>> cells = session.screenCells();
  const int shownColumns = std::min(model.width, session.width());
  for (int row = 1; row <= session.height(); ++row) {
    std::string expected = TmuxSession::fillerRow(row, session.width());
    int line = row - offset;
    if (line >= 1 && line <= 25) {
      const ModelDump::Line& l = model.lines[line - 1];
      std::string shell = TmuxSession::fillerRow(l.origin + offset, session.width());
      for (int c = 0; c < shownColumns; ++c) expected[c] = l.written[c] == '1' ? l.chars[c] : shell[c];
    }
    EXPECT_EQ(rows[row - 1], expected) << "terminal row " << row << " (model line " << line << ")";
    if (line < 1 || line > 25) continue;

    const ModelDump::Line& l = model.lines[line - 1];
    for (int c = 0; c < shownColumns; ++c) {
      if (l.written[c] != '1' || l.chars[c] == ' ') continue;  // the capture shows colours of written cells only
      ASSERT_LT(static_cast<std::size_t>(c), cells[row - 1].size()) << "row " << row;
      const CapturedCell& cell = cells[row - 1][c];
      int attribute = l.attributes[c];
      EXPECT_EQ(pcForeground(cell), attribute & 0x0F) << "row " << row << " column " << c + 1;
      EXPECT_EQ(pcBackground(cell), (attribute >> 4) & 0x07) << "row " << row << " column " << c + 1;
      EXPECT_EQ(cell.blink, (attribute & 0x80) != 0) << "row " << row << " column " << c + 1;
    }
  }
  PaneCursor cursor = session.cursor();
  EXPECT_EQ(cursor.x, std::min(model.cursorColumn, session.width()) - 1);
  EXPECT_EQ(cursor.y, std::clamp(model.cursorLine + offset, 1, session.height()) - 1);
  EXPECT_TRUE(cursor.visible);
}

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
                      Scenario{"colours", 80, 30, 30, 1, 5},    // clearing leaves the rows above alone
                      Scenario{"lines", 80, 30, 8, 1, 0},       // taller, cursor inside rows 1..25
                      Scenario{"marking", 80, 20, 20, 1, -4},   // shorter: bottom of the text area
                      Scenario{"lines", 80, 20, 8, 1, -4}),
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
