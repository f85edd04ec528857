// The everyday run (typicalBoard) in a real terminal: screen, colours and
// cursor, and every byte of the board directory afterwards.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runs/run_support.h"
#include "support/required_tool.h"
#include "support/temp_dir.h"

namespace zarn::testing {
namespace {

class TypicalRunE2eTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ZARN_REQUIRE_TOOL(TmuxSession::available(), "tmux");
  }
};

TEST_P(TypicalRunE2eTest, MarksShowsAndSavesExactly) {
  const bool redirected = GetParam();
  TempDir board;
  TempDir elsewhere;  // the redirected output must not count as a file of the board
  writeBoard(board.path().string(), typicalBoard());
  const DirectorySnapshot before = snapshot(board.path());
  const std::string outFile = elsewhere.file("out.txt");
  const TerminalRun run =
      runInTerminal(board.path(), {"a1"}, 9, 33, redirected ? outFile : "");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(countBells(run.raw), 0);

  expectBannerScreen(run, kTypicalFromLine3);
  expectCursorAt(run, 8, 1);

  // The banner in bright white, everything after it in light grey, all on black.
  for (std::size_t row = 0; row < run.cells.size(); ++row)
    for (std::size_t column = 0; column < run.cells[row].size(); ++column) {
      const CapturedCell& cell = run.cells[row][column];
      if (cell.character == ' ') continue;
      EXPECT_EQ(pcForeground(cell), row == 0 ? 15 : 7) << "line " << row + 1 << " column " << column + 1;
      EXPECT_EQ(pcBackground(cell), 0) << "line " << row + 1 << " column " << column + 1;
    }

  // The file gets the screen's text, line by line, as the screen shows it.
  if (redirected) {
    expectBannerCopy(readFile(outFile), kTypicalFromLine3);
    EXPECT_EQ(copyLines(readFile(outFile)), std::vector<std::string>(run.rows.begin(), run.rows.begin() + 7));
  }

  // Only bit 10h of byte 24 of the marked headers and ZARN.IDX differ; no file appears.
  DirectorySnapshot expected = before;
  expected["MSGHDR.BBS"] = withReceivedBits(before.at("MSGHDR.BBS"), kTypicalMarked);
  expected["ZARN.IDX"] = kTypicalSaved;
  EXPECT_EQ(snapshot(board.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Output, TypicalRunE2eTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "StdoutRedirectedToAFile" : "OnTheTerminal");
                         });

}  // namespace
}  // namespace zarn::testing
