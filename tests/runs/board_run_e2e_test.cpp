// Runs over small boards through the real binary: where a run resumes and
// what the marking pass prints, marks and saves. Each case names the screen
// from line 3 on, the header records that get bit 10h, and what ZARN.IDX
// holds afterwards; every other byte of the board must stay as it was.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runs/run_support.h"
#include "support/required_tool.h"
#include "support/temp_dir.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

struct BoardRunCase {
  const char* label;
  TestBoard board;
  std::vector<std::string> fromLine3;
  std::vector<int> markedRecords;           // header records written with bit 10h set
  std::optional<std::string> savedProgress;  // ZARN.IDX afterwards; none: unchanged
  bool withoutMessageBaseInfo = false;       // MSGINFO.BBS missing before the run
};

std::ostream& operator<<(std::ostream& out, const BoardRunCase& c) { return out << c.label; }

class BoardRunE2eTest : public ::testing::TestWithParam<BoardRunCase> {
 protected:
  void SetUp() override {
    ZARN_REQUIRE_TOOL(TmuxSession::available(), "tmux");
  }
  TempDir dir_;
};

TEST_P(BoardRunE2eTest, ScreenHeadersAndProgressFile) {
  const BoardRunCase& c = GetParam();
  writeBoard(dir_.path().string(), c.board);
  if (c.withoutMessageBaseInfo) fs::remove(dir_.path() / "MSGINFO.BBS");
  // Back-dated, so that writing a header back shows even when no byte changes.
  const fs::path headers = dir_.path() / "MSGHDR.BBS";
  const auto oldTime = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  fs::last_write_time(headers, oldTime);
  const DirectorySnapshot before = snapshot(dir_.path());

  const TerminalRun run = runInTerminal(dir_.path(), {"a1"}, 24, 1);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(countBells(run.raw), 0);
  expectBannerScreen(run, c.fromLine3);
  expectCursorAt(run, 3 + static_cast<int>(c.fromLine3.size()), 1);

  DirectorySnapshot expected = before;
  expected["MSGHDR.BBS"] = withReceivedBits(before.at("MSGHDR.BBS"), c.markedRecords);
  if (c.savedProgress) expected["ZARN.IDX"] = *c.savedProgress;
  if (c.withoutMessageBaseInfo) expected["MSGINFO.BBS"] = "";
  EXPECT_EQ(snapshot(dir_.path()), expected);
  if (c.markedRecords.empty())
    EXPECT_EQ(fs::last_write_time(headers), oldTime) << "a header was written";
  else
    EXPECT_NE(fs::last_write_time(headers), oldTime) << "no header was written";
}

std::string caseLabel(const ::testing::TestParamInfo<BoardRunCase>& info) { return info.param.label; }

// --- Where the run resumes -------------------------------------------------
// One flagged user, every message addressed to that user in the one listed
// board: the numbers printed show where the pass began.

const char kOneFlagged[] = "Reading in user names... 1 people have A1 set";
const char kRenumbered[] = "Message base has been renumbered, processing ALL messages";
const char kSetting[] = "Setting received bits...";
const char kNotFound[] = "Searching for last message processed.... Not found!";

std::string searchFound(int number) { return "Searching for last message processed....  " + std::to_string(number); }
std::string finished(int count) { return "Finished - " + std::to_string(count) + " messages set to received."; }

/// Messages to the flagged user in board 1; a number given as 0 stands for
/// an index entry of board 0.
TestBoard resumeBoard(const char* progress, std::int16_t highest, const std::vector<std::int16_t>& numbers) {
  TestBoard board;
  board.users = {{"Sysop", {0x01, 0, 0, 0}}};
  for (std::int16_t number : numbers)
    board.messages.push_back({.number = number == 0 ? std::int16_t{200} : number,
                              .board = static_cast<std::uint8_t>(number == 0 ? 0 : 1),
                              .recipient = "Sysop"});
  board.highest = highest;
  board.areas = "1\r\n";
  board.progress = progress;
  return board;
}

INSTANTIATE_TEST_SUITE_P(
    ResumeTable, BoardRunE2eTest,
    ::testing::Values(
        BoardRunCase{"ZeroProgressExaminesAll", resumeBoard(" 0 \r\n", 150, {95, 98, 100}),
                     {kOneFlagged, kSetting, zoneRow({95, 98, 100}), finished(3)}, {1, 2, 3}, " 100 \r\n"},
        BoardRunCase{"ProgressAboveHighestIsARenumbering", resumeBoard("100", 90, {95, 98, 100}),
                     {kOneFlagged, kRenumbered, kSetting, zoneRow({95, 98, 100}), finished(3)}, {1, 2, 3}, " 100 \r\n"},
        BoardRunCase{"MissingMessageBaseInfoGivesHighestZero", resumeBoard("100", 150, {95, 98, 100}),
                     {kOneFlagged, kRenumbered, kSetting, zoneRow({95, 98, 100}), finished(3)}, {1, 2, 3}, " 100 \r\n",
                     true},
        BoardRunCase{"ExactNumberFound", resumeBoard(" 100 \r\n", 150, {95, 98, 100, 101}),
                     {kOneFlagged, searchFound(100), kSetting, zoneRow({100, 101}), finished(2)}, {3, 4}, " 101 \r\n"},
        BoardRunCase{"NextHigherNumberFound", resumeBoard("100", 150, {95, 98, 102}),
                     {kOneFlagged, searchFound(102), kSetting, zoneRow({102}), finished(1)}, {3}, " 102 \r\n"},
        BoardRunCase{"NotFoundBeforeTheEnd", resumeBoard("100\r\nwhatever follows\r\n", 150, {95, 98}),
                     {kOneFlagged, kNotFound}, {}, std::nullopt},
        BoardRunCase{"NotFoundAtABoardZeroEntry", resumeBoard("100", 150, {95, 0, 120}),
                     {kOneFlagged, kNotFound}, {}, std::nullopt},
        BoardRunCase{"NotFoundInAnEmptyIndex", resumeBoard("100", 150, {}), {kOneFlagged, kNotFound}, {},
                     std::nullopt},
        BoardRunCase{"ProgressEqualToHighest", resumeBoard("100", 100, {99, 100}),
                     {kOneFlagged, searchFound(100), kSetting, zoneRow({100}), finished(1)}, {2}, " 100 \r\n"},
        BoardRunCase{"NegativeProgressFindsTheFirstEntry", resumeBoard("-5", 150, {1, 2, 3}),
                     {kOneFlagged, searchFound(1), kSetting, zoneRow({1, 2, 3}), finished(3)}, {1, 2, 3}, " 3 \r\n"},
        BoardRunCase{"NegativeHighestIsARenumbering", resumeBoard("0", -2, {95, 98, 100}),
                     {kOneFlagged, kRenumbered, kSetting, zoneRow({95, 98, 100}), finished(3)}, {1, 2, 3}, " 100 \r\n"},
        // An empty first item reads as 0; the last examined number is saved as seven bytes.
        BoardRunCase{"ProgressFileStartingWithALineEnd", resumeBoard("\r\n345 \r\n", 400, {340, 345}),
                     {kOneFlagged, kSetting, zoneRow({340, 345}), finished(2)}, {1, 2}, "\x20\x33\x34\x35\x20\x0D\x0A"}),
    caseLabel);

// --- What the pass marks ---------------------------------------------------

TestBoard markingBoard(std::vector<TestUser> users, std::vector<TestMessage> messages, const char* areas = "1") {
  TestBoard board;
  board.users = std::move(users);
  board.messages = std::move(messages);
  board.highest = 1000;
  board.areas = areas;
  board.progress = "0";
  return board;
}

const TestUser kSysop = {"Sysop", {0x01, 0, 0, 0}};

INSTANTIATE_TEST_SUITE_P(
    MarkingCases, BoardRunE2eTest,
    ::testing::Values(
        // The fifth zone move ends the line; the sixth number starts the next.
        BoardRunCase{"SixNumbersWrapAfterFive",
                     markingBoard({kSysop}, {{101, 1, "Sysop"}, {102, 1, "SYSOP"}, {103, 1, "Someone Else"},
                                             {107, 1, "sysop"}, {230, 1, "Sysop"}, {231, 1, "Sysop"}, {233, 1, "Sysop"}}),
                     {kOneFlagged, kSetting, zoneRow({101, 102, 107, 230, 231}), zoneRow({233}), finished(6)},
                     {1, 2, 4, 5, 6, 7}, " 233 \r\n"},
        // Here the line end after the pass comes on an empty line.
        BoardRunCase{"ExactlyFiveLeaveAnEmptyLine",
                     markingBoard({kSysop}, {{1, 1, "Sysop"}, {2, 1, "Sysop"}, {3, 1, "Sysop"}, {4, 1, "Sysop"},
                                             {5, 1, "Sysop"}}),
                     {kOneFlagged, kSetting, zoneRow({1, 2, 3, 4, 5}), "", finished(5)}, {1, 2, 3, 4, 5}, " 5 \r\n"},
        // A trailing blank, a count of 0, a shorter name, a board not listed,
        // and list entries that no board byte can equal.
        BoardRunCase{"NothingMarkedLeavesAnEmptyLine",
                     markingBoard({{"John Smith", {0x01, 0, 0, 0}}},
                                  {{10, 1, "John Smith "},
                                   {.number = 11, .board = 1, .recipient = "John Smith", .recipientCount = 0},
                                   {12, 1, "John Smit"}, {13, 3, "JOHN SMITH"}},
                                  "0, -1, 256, 1"),
                     {kOneFlagged, kSetting, "", finished(0)}, {}, " 13 \r\n"},
        // The header behind a board-0 entry is not examined: 0 is saved, not 77.
        BoardRunCase{"NoneExaminedSavesZero", markingBoard({kSysop}, {{77, 0, "Sysop"}}),
                     {kOneFlagged, kSetting, "", finished(0)}, {}, "\x20\x30\x20\x0D\x0A"},
        // Two flagged names equal once upper-cased: each match is made twice;
        // a board listed twice still matches once per name.
        BoardRunCase{"DuplicateNamesCountTwice",
                     markingBoard({{"Sysop One", {0x01, 0, 0, 0}}, {"Other", {0, 0, 0, 0}}, {"SYSOP ONE", {0x81, 0, 0, 0}}},
                                  {{7, 1, "sysop one"}, {8, 1, "Other"}, {9, 2, "Sysop One"}}, "1, 1, 2"),
                     {"Reading in user names... 2 people have A1 set", kSetting, zoneRow({7, 7, 9, 9}), finished(4)},
                     {1, 3}, " 9 \r\n"},
        // Board from the index entry; printed and saved number from the header.
        BoardRunCase{"BoardFromTheIndexNotTheHeader",
                     markingBoard({kSysop},
                                  {{.number = 500, .board = 1, .recipient = "Sysop", .headerBoard = 9, .indexNumber = 77},
                                   {.number = 600, .board = 9, .recipient = "Sysop", .headerBoard = 1, .indexNumber = 3}}),
                     {kOneFlagged, kSetting, zoneRow({500}), finished(1)}, {1}, " 600 \r\n"},
        // A number stored as 65533 is a negative number, on the screen and in ZARN.IDX.
        BoardRunCase{"NegativeHeaderNumber", markingBoard({kSysop}, {{12, 1, "Sysop"}, {-3, 1, "Sysop"}}),
                     {kOneFlagged, kSetting, zoneRow({12, -3}), finished(2)}, {1, 2}, "\x2D\x33\x20\x0D\x0A"},
        // Headers that already carry the bit are printed, counted and written
        // back as they were; the third gains the bit, nothing else of it changes.
        BoardRunCase{"AlreadyReceivedCountedAndWrittenUnchanged",
                     markingBoard({kSysop}, {{.number = 20, .board = 1, .recipient = "Sysop", .attribute = 0x10},
                                             {.number = 21, .board = 1, .recipient = "Sysop", .attribute = 0xFF},
                                             {.number = 22, .board = 1, .recipient = "Sysop", .attribute = 0x21}}),
                     {kOneFlagged, kSetting, zoneRow({20, 21, 22}), finished(3)}, {1, 2, 3}, " 22 \r\n"}),
    caseLabel);

}  // namespace
}  // namespace zarn::testing
