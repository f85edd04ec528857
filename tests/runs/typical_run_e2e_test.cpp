// The everyday run: three flagged users, resuming at 345 in a message base
// whose highest number is 400. Screen, colours and cursor in a real
// terminal, and every byte of the board directory afterwards.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runs/run_support.h"
#include "support/temp_dir.h"

namespace zarn::testing {
namespace {

TestBoard typicalBoard() {
  TestBoard board;
  board.users = {{"Sysop One", {0x01, 0, 0, 0}},  {"Plain User", {0x02, 0, 0, 0}},
                 {"sysop two", {0x03, 0, 0, 0}},  {"Other Sysop", {0, 0x01, 0, 0}},
                 {"Sysop Three", {0xFF, 0, 0, 0}}};
  board.messages = {
      {340, 1, "Sysop One"},    // before the resume point
      {344, 2, "SYSOP TWO"},    // before the resume point
      {345, 1, "Sysop Two"},    // the last one examined last time: examined again
      {350, 2, "sysop three"},
      {351, 5, "Sysop One"},    // board not listed
      {352, 1, "Plain User"},   // flag bit 2, not 1
      {398, 1, "Other Sysop"},  // B1, not A1
      {400, 2, "SYSOP ONE"},
      {999, 0, "Sysop One"},    // board 0 ends the message base
      {401, 1, "Sysop One"},    // behind the end
  };
  board.highest = 400;
  board.areas = "1, 2\r\n7\r\n";
  board.progress = " 345 \r\n";
  return board;
}

constexpr int kMarked[] = {3, 4, 8};  // records of 345, 350 and 400

class TypicalRunE2eTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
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

  expectBannerScreen(run, {
                              "Reading in user names... 3 people have A1 set",
                              "Searching for last message processed....  345",
                              "Setting received bits...",
                              zoneRow({345, 350, 400}),
                              "Finished - 3 messages set to received.",
                          });
  expectCursorAt(run, 8, 1);

  // The banner in bright white, everything after it in light grey, all on black.
  for (std::size_t row = 0; row < run.cells.size(); ++row)
    for (std::size_t column = 0; column < run.cells[row].size(); ++column) {
      const CapturedCell& cell = run.cells[row][column];
      if (cell.character == ' ') continue;
      EXPECT_EQ(pcForeground(cell), row == 0 ? 15 : 7) << "line " << row + 1 << " column " << column + 1;
      EXPECT_EQ(pcBackground(cell), 0) << "line " << row + 1 << " column " << column + 1;
    }

  if (redirected) {
    EXPECT_EQ(readFile(outFile), "");
  }

  // Only bit 10h of byte 24 of the marked headers and ZARN.IDX differ; no file appears.
  DirectorySnapshot expected = before;
  expected["MSGHDR.BBS"] = withReceivedBits(before.at("MSGHDR.BBS"), {std::begin(kMarked), std::end(kMarked)});
  expected["ZARN.IDX"] = "\x20\x34\x30\x30\x20\x0D\x0A";
  EXPECT_EQ(snapshot(board.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Output, TypicalRunE2eTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "StdoutRedirectedToAFile" : "OnTheTerminal");
                         });

}  // namespace
}  // namespace zarn::testing
