// Runs whose board directory lacks files: the two text files must exist and
// their absence ends the run before the screen is touched; missing record
// files are created empty.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runs/run_support.h"
#include "support/required_tool.h"
#include "support/temp_dir.h"

namespace zarn::testing {
namespace {

constexpr std::string_view kTrapMessage = "ZARN: Can't find essential file!";

struct MissingFileCase {
  const char* label;
  DirectorySnapshot files;              // the board directory before the run
  std::vector<std::string> args;
  std::vector<std::string> created;     // files that appear, empty
  int row, column;                      // cursor when zarn starts
};

std::ostream& operator<<(std::ostream& out, const MissingFileCase& c) { return out << c.label; }

class MissingFileE2eTest : public ::testing::TestWithParam<MissingFileCase> {
 protected:
  void SetUp() override {
    ZARN_REQUIRE_TOOL(TmuxSession::available(), "tmux");
  }
  TempDir dir_;
};

TEST_P(MissingFileE2eTest, MessageWhereTheCursorStoodAndNothingElseOnTheScreen) {
  const MissingFileCase& c = GetParam();
  for (const auto& [name, bytes] : c.files) writeFile(dir_.file(name), bytes);
  const TerminalRun run = runInTerminal(dir_.path(), c.args, c.row, c.column);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(countBells(run.raw), 1);

  // No clearing and no banner: the filler stands everywhere but under the message.
  std::vector<std::string> expected;
  for (int row = 1; row <= kPaneHeight; ++row) expected.push_back(fillerRow(row));
  std::string& line = expected[static_cast<std::size_t>(c.row - 1)];
  line.replace(static_cast<std::size_t>(c.column - 1), kTrapMessage.size(), kTrapMessage);
  EXPECT_EQ(run.rows, expected);
  expectCursorAt(run, c.row + 1, 1);
  const auto& cells = run.cells.at(static_cast<std::size_t>(c.row - 1));
  for (std::size_t i = 0; i < kTrapMessage.size(); ++i) {
    const CapturedCell& cell = cells.at(static_cast<std::size_t>(c.column - 1) + i);
    EXPECT_EQ(pcForeground(cell), 7) << "column " << c.column + static_cast<int>(i);
    EXPECT_EQ(pcBackground(cell), 0) << "column " << c.column + static_cast<int>(i);
  }

  DirectorySnapshot after = c.files;
  for (const std::string& name : c.created) after[name] = "";
  EXPECT_EQ(snapshot(dir_.path()), after);
}

INSTANTIATE_TEST_SUITE_P(
    TextFileMissing, MissingFileE2eTest,
    ::testing::Values(
        // ZARN.DAT is read first: nothing is opened, so nothing is created.
        MissingFileCase{"AreaListMissing", {{"ZARN.IDX", " 5 \r\n"}}, {"a1"}, {}, 10, 5},
        // The record files are opened before ZARN.IDX is read, MSGINFO.BBS after.
        // The usage text would need both text files too.
        MissingFileCase{"ProgressFileMissing", {{"ZARN.DAT", "1,2\r\n"}}, {}, {"USERS.BBS", "MSGHDR.BBS", "MSGIDX.BBS"}, 20, 1}),
    [](const ::testing::TestParamInfo<MissingFileCase>& info) { return std::string(info.param.label); });

TEST(StartupE2eTest, AllRecordFilesMissingAreCreatedAndNobodyIsFlagged) {
  ZARN_REQUIRE_TOOL(TmuxSession::available(), "tmux");
  TempDir dir;
  writeFile(dir.file("ZARN.DAT"), "1\r\n");
  writeFile(dir.file("ZARN.IDX"), " 345 \r\n");
  const TerminalRun run = runInTerminal(dir.path(), {"a1"}, 12, 30);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(countBells(run.raw), 0);
  expectBannerScreen(run, {"Reading in user names...No one has A1 set!"});
  expectCursorAt(run, 4, 1);
  const DirectorySnapshot expected = {{"MSGHDR.BBS", ""}, {"MSGIDX.BBS", ""}, {"MSGINFO.BBS", ""},
                                      {"USERS.BBS", ""},  {"ZARN.DAT", "1\r\n"}, {"ZARN.IDX", " 345 \r\n"}};
  EXPECT_EQ(snapshot(dir.path()), expected);
}

}  // namespace
}  // namespace zarn::testing
