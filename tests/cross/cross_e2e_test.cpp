// The cross-built zarn under qemu in a private tmux server, against this
// build's zarn in the same kind of pane: the same board, arguments and start
// cursor must give byte for byte the same terminal output, the same screen
// and cursor, the same exit status and the same files afterwards.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cross/cross_target.h"
#include "cross/random_board.h"
#include "support/required_tool.h"
#include "support/shell_quote.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kNativeZarn = ZARN_NATIVE_ZARN;
const fs::path kSampleBoard = ZARN_SAMPLE_BOARD;

// What one run in a pane left behind. A run whose ended is false keeps the defaults from status to
// cursor, so ended has to be looked at before the rest; files is filled either way.
struct PaneRecord {
  bool ended = false;
  int status = -1;
  std::string raw;
  std::vector<std::string> rows;
  std::vector<std::vector<CapturedCell>> cells;
  PaneCursor cursor;
  std::map<std::string, std::string> files;  // the board directory afterwards
};

// Runs argv in a tmux session made for this call, so neither run sees what the other left on
// screen. Both sides get the same pane size, start cursor and time limit, without which their raw
// output could not be compared.
PaneRecord runInPane(const std::vector<std::string>& argv, const fs::path& dir) {
  TmuxSession session(80, 25);
  PaneRun run;
  run.argv = argv;
  run.directory = dir;
  run.startRow = 7;  // a shell prompt part way down a full screen
  run.startColumn = 1;
  run.timeout = std::chrono::seconds(120);
  PaneRecord record;
  record.ended = session.run(run);
  if (record.ended) {
    record.status = session.exitStatus();
    record.raw = session.rawOutput();
    record.rows = session.screenRows();
    record.cells = session.screenCells();
    record.cursor = session.cursor();
  }
  // The map sorts by file name, so the comparison does not depend on the order in which the
  // directory is listed.
  for (const auto& entry : fs::directory_iterator(dir)) record.files[entry.path().filename().string()] = readFile(entry.path());
  return record;
}

// Requires first that both runs ended, since two unfinished records would hold the same defaults
// and seem to agree. The ASSERT lines return from this function only, so the caller goes on after
// a failure.
void expectSameRun(const PaneRecord& native, const PaneRecord& cross) {
  ASSERT_TRUE(native.ended);
  ASSERT_TRUE(cross.ended);
  EXPECT_EQ(cross.status, native.status);
  EXPECT_EQ(cross.raw, native.raw) << "terminal output differs";
  ASSERT_EQ(cross.rows.size(), native.rows.size());
  for (std::size_t row = 0; row < native.rows.size(); ++row) {
    EXPECT_EQ(cross.rows[row], native.rows[row]) << "row " << row + 1;
    // The column loop takes its bound from the native row and indexes the cross row with it, so
    // unequal lengths must stop here.
    ASSERT_EQ(cross.cells[row].size(), native.cells[row].size()) << "row " << row + 1;
    for (std::size_t column = 0; column < native.cells[row].size(); ++column) {
      const CapturedCell& want = native.cells[row][column];
      const CapturedCell& got = cross.cells[row][column];
      if (got.character != want.character || got.foreground != want.foreground || got.background != want.background ||
          got.bold != want.bold || got.blink != want.blink) {
        ADD_FAILURE() << "colours or character differ first at row " << row + 1 << " column " << column + 1;
        // Leaves only the column loop: a row in the wrong colour from column 3 to 80 gives one
        // failure, and the next row is still checked.
        break;
      }
    }
  }
  EXPECT_EQ(cross.cursor.x, native.cursor.x);
  EXPECT_EQ(cross.cursor.y, native.cursor.y);
  EXPECT_EQ(cross.cursor.visible, native.cursor.visible);
  EXPECT_EQ(cross.files, native.files) << "the board files differ afterwards";
}

class CrossRunTest : public ::testing::TestWithParam<CrossTarget> {
 protected:
  void SetUp() override {
    ZARN_REQUIRE_TOOL(TmuxSession::available(), "tmux");
    const std::string missing = GetParam().missing(GetParam().zarn());
    ZARN_REQUIRE_TOOL(missing.empty(), missing);
  }

  /// Copies of one board for both runs; `prepare` fills an empty directory.
  template <typename Prepare>
  void compareRuns(const std::string& name, const std::vector<std::string>& args, Prepare prepare) {
    // A run may change its board, so each gets a copy: for the name typical on arm64 they are
    // typical-native and typical-arm64. Use a name once per test, because copying the sample board
    // over files already there fails.
    const fs::path nativeDir = scratch_.path() / (name + "-native");
    const fs::path crossDir = scratch_.path() / (name + "-" + GetParam().name);
    for (const fs::path& dir : {nativeDir, crossDir}) {
      fs::create_directories(dir);
      prepare(dir);
    }
    std::vector<std::string> nativeArgv = {kNativeZarn.string()};
    // The emulator words go first, then the program, then its arguments, so zarn gets the same
    // arguments on both sides: {zarn, a1} natively, {emulator words, zarn, a1} for the cross
    // build.
    std::vector<std::string> crossArgv = GetParam().emulator();
    crossArgv.push_back(GetParam().zarn().string());
    nativeArgv.insert(nativeArgv.end(), args.begin(), args.end());
    crossArgv.insert(crossArgv.end(), args.begin(), args.end());
    const PaneRecord native = runInPane(nativeArgv, nativeDir);
    const PaneRecord cross = runInPane(crossArgv, crossDir);
    expectSameRun(native, cross);
    // Kept even when the comparison failed. The tests look only at the native record afterwards,
    // as equality has already carried the result over to the cross run.
    lastNative_ = native;
  }

  void compareOnSampleBoard(const std::string& name, const std::vector<std::string>& args) {
    compareRuns(name, args, [](const fs::path& dir) { fs::copy(kSampleBoard, dir, fs::copy_options::recursive); });
  }


  std::string lastScreen() const {
    std::string screen;
    for (const std::string& row : lastNative_.rows) screen += row + "\n";
    return screen;
  }

  TempDir scratch_;
  PaneRecord lastNative_;
};

TEST_P(CrossRunTest, TypicalRunOnTheSampleBoard) {
  compareOnSampleBoard("typical", {"a1"});
  // The comparison means something only if the run did its work.
  EXPECT_NE(lastNative_.files["MSGHDR.BBS"], readFile(kSampleBoard / "MSGHDR.BBS"));
  EXPECT_NE(lastNative_.files["ZARN.IDX"], readFile(kSampleBoard / "ZARN.IDX"));
  EXPECT_EQ(lastNative_.status, 0);
  EXPECT_NE(lastScreen().find("Finished -"), std::string::npos) << lastScreen();
}

TEST_P(CrossRunTest, UsageTextAndARefusedArgument) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* shown;
  } cases[] = {{"usage", {}, "Command format: ZARN flag"},
               {"refused", {"a9"}, "ZARN: Incorrect command line. Type ZARN for help."},
               {"refused-letter", {"e1"}, "ZARN: Incorrect command line. Type ZARN for help."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    compareOnSampleBoard(c.what, c.args);
    EXPECT_NE(lastScreen().find(c.shown), std::string::npos) << lastScreen();
    EXPECT_EQ(lastNative_.files["ZARN.IDX"], readFile(kSampleBoard / "ZARN.IDX")) << "left as it was";
  }
}

// Random boards take the other ways through a run: the error trap, nobody
// flagged, a resume point not found, scrolling, numbers of every sign.
TEST_P(CrossRunTest, RandomBoards) {
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Made once, outside the lambda, so both directories get the same board. The seeds are fixed,
    // so a failing one can be run again.
    const RandomBoard board = randomBoard(seed);
    std::vector<std::string> args;
    // An empty command line means no argument at all, not an empty one; other odd lines, such as
    // a1 with leading blanks, go in as one argument with their blanks.
    if (!board.commandLine.empty()) args.push_back(board.commandLine);
    compareRuns("seed" + std::to_string(seed), args, [&](const fs::path& dir) { writeRandomBoard(dir.string(), board); });
  }
}

// With no terminal at all the run writes a plain copy of the screen on
// standard output: the same bytes on every platform.
TEST_P(CrossRunTest, RunWithoutATerminal) {
  const fs::path nativeDir = scratch_.path() / "native";
  const fs::path crossDir = scratch_.path() / GetParam().name;
  std::vector<std::string> crossCommand = GetParam().emulator();
  crossCommand.push_back(GetParam().zarn().string());
  std::map<std::string, std::string> outputs[2];
  int statuses[2] = {-1, -1};
  const std::pair<fs::path, std::vector<std::string>> runs[2] = {{nativeDir, {kNativeZarn.string()}},
                                                                 {crossDir, crossCommand}};
  for (int i = 0; i < 2; ++i) {
    const auto& [dir, command] = runs[i];
    fs::copy(kSampleBoard, dir, fs::copy_options::recursive);
    // setsid starts the run in a new session with no controlling terminal, so it cannot reach the
    // one the tests were started from; -w makes it wait and pass on the exit status.
    std::string line = "cd " + shellQuote(dir.string()) + " && setsid -w";
    for (const std::string& word : command) line += " " + shellQuote(word);
    // Both files lie outside dir, so the directory loop below does not take them for board files.
    // The second run overwrites them, so they have to be read before the next round.
    line += " a1 < /dev/null > " + shellQuote((scratch_.path() / "out").string()) + " 2> " +
            shellQuote((scratch_.path() / "err").string());
    statuses[i] = std::system(line.c_str());
    outputs[i]["stdout"] = readFile(scratch_.path() / "out");
    outputs[i]["stderr"] = readFile(scratch_.path() / "err");
    for (const auto& entry : fs::directory_iterator(dir)) outputs[i][entry.path().filename().string()] = readFile(entry.path());
  }
  EXPECT_EQ(statuses[1], statuses[0]);
  EXPECT_EQ(outputs[1], outputs[0]);
  EXPECT_NE(outputs[0]["stdout"].find("Finished -"), std::string::npos) << outputs[0]["stdout"];
}

INSTANTIATE_TEST_SUITE_P(Cross, CrossRunTest, ::testing::ValuesIn(crossTargets()),
                         [](const ::testing::TestParamInfo<CrossTarget>& info) { return info.param.name; });

}  // namespace
}  // namespace zarn::testing
