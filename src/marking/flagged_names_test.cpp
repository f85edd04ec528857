/*
 * Runs the user scan over a USERS.BBS built from short lists of test users, then checks the names
 * returned and the lines left on the screen. The cases go through the real file system in a
 * temporary directory, so record reading, field binding and the end of the file take part.
 */
#include "marking/flagged_names.h"

#include <gtest/gtest.h>

#include "base/run_error.h"
#include "support/board_fixture.h"
#include "support/screen_text.h"
#include "support/temp_dir.h"

namespace zarn {

// Failures print the names, not the object's bytes.
void PrintTo(const FlaggedNames& names, std::ostream* out) {
  *out << '{';
  for (std::size_t i = 0; i < names.size(); ++i) *out << (i == 0 ? "\"" : ", \"") << names[i] << '"';
  *out << '}';
}

namespace {

using testing::TestUser;

class FlaggedNamesTest : public ::testing::Test {
 protected:
  // Writes the user file anew on each call, so one test can scan several lists. The returned names
  // own their bytes and outlive the local file and user they came from.
  std::optional<FlaggedNames> collect(const std::vector<TestUser>& users, std::string_view flag) {
    std::string bytes;
    for (std::size_t i = 0; i < users.size(); ++i) bytes += testing::userRecordBytes(users[i], static_cast<int>(i + 1));
    testing::writeFile(dir_.file("USERS.BBS"), bytes);
    RecordFile file;
    file.open(systemFileSystem(), dir_.file("USERS.BBS"), UserRecord::kLength);
    UserRecord user;
    bindUserRecord(file, user);
    return collectFlaggedNames(flag, file, user, console_);
  }
  std::string line(int n) const { return console_.line(n); }

  testing::TempDir dir_;
  testing::ShownConsole console_;
};

TEST_F(FlaggedNamesTest, LetterPicksTheByteAndDigitTheBit) {
  struct Case {
    const char* flag;
    int byteIndex, bitMask;
  };
  const Case cases[] = {{"A1", 1, 1}, {"B5", 2, 16}, {"C3", 3, 4}, {"D8", 4, 128}, {"A2", 1, 2}, {"D7", 4, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    // "hit" carries that bit alone; "other byte" the same bit in the next byte, "other bits" every other bit.
    TestUser hit{"hit"};
    TestUser otherByte{"other byte"};
    TestUser otherBits{"other bits", {0xFF, 0xFF, 0xFF, 0xFF}};
    hit.flags[static_cast<std::size_t>(c.byteIndex - 1)] = static_cast<std::uint8_t>(c.bitMask);
    // The modulo gives the zero-based place of the next byte: 1 for an A flag, and 4 % 4 = 0 for
    // D, which wraps round to the first byte.
    otherByte.flags[static_cast<std::size_t>(c.byteIndex % 4)] = static_cast<std::uint8_t>(c.bitMask);
    // For B5 the mask 16 leaves 0xEF here; with the other three bytes at 0xFF, only the wanted bit
    // is clear.
    otherBits.flags[static_cast<std::size_t>(c.byteIndex - 1)] = static_cast<std::uint8_t>(~c.bitMask);
    const auto names = collect({otherByte, hit, otherBits}, c.flag);
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, FlaggedNames{"HIT"});
  }
}

TEST_F(FlaggedNamesTest, CollectsUpperCasedNamesOfFlaggedUsersInFileOrder) {
  // User 2 has every bit but A1. The trailing blank of user 3 stays part of the name, and the
  // repeated user gives a second entry.
  const auto names = collect({{"Sysop Two", {0x01, 0, 0, 0}},
                              {"plain user", {0xFE, 0xFF, 0xFF, 0xFF}},
                              {"j\x84rg Smith ", {0xFF, 0, 0, 0}},
                              {"Sysop Two", {0x01, 0, 0, 0}}},
                             "A1");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (FlaggedNames{"SYSOP TWO", "J\x8ERG SMITH ", "SYSOP TWO"}));
  EXPECT_EQ(line(1), "Reading in user names... 3 people have A1 set");
  EXPECT_EQ(console_.cursor().line, 2);
  EXPECT_EQ(console_.cursor().column, 1);
}

TEST_F(FlaggedNamesTest, SelectsTheFlagByteOfTheLetter) {
  // Only user 2 carries C6 (bit 5 of the third byte, offset 122).
  const auto names = collect({{"one", {0x20, 0x20, 0x00, 0x20}}, {"two", {0, 0, 0x20, 0}}}, "C6");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, FlaggedNames{"TWO"});
  EXPECT_EQ(line(1), "Reading in user names... 1 people have C6 set");
}

TEST_F(FlaggedNamesTest, StopsAtTheFirstEmptyName) {
  // The third user carries the flag but has no name, which ends the scan before c is read.
  const auto names = collect({{"a", {1, 0, 0, 0}}, {"b", {1, 0, 0, 0}}, {"", {1, 0, 0, 0}}, {"c", {1, 0, 0, 0}}}, "A1");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (FlaggedNames{"A", "B"}));
}

TEST_F(FlaggedNamesTest, CountByteDecidesTheLength) {
  // A count of 200 is held to the field's 35 characters, dropping XYZ; a count of 10 cuts the
  // longer text to its first ten.
  TestUser longCount{"abcdefghijklmnopqrstuvwxyzabcdefghiXYZ", {1, 0, 0, 0}, 200};
  TestUser shortCount{"tenletters and more", {1, 0, 0, 0}, 10};
  const auto names = collect({longCount, shortCount}, "A1");
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 2u);
  EXPECT_EQ((*names)[0], "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHI");
  EXPECT_EQ((*names)[1], "TENLETTERS");
}

TEST_F(FlaggedNamesTest, NobodyFlaggedEndsWithTheNoOneLine) {
  const auto names = collect({{"someone", {0xFE, 0, 0, 0}}}, "A1");
  EXPECT_FALSE(names);
  EXPECT_EQ(line(1), "Reading in user names...No one has A1 set!");
  EXPECT_EQ(console_.cursor().line, 2);
}

TEST_F(FlaggedNamesTest, EmptyUserFileMeansNobody) {
  // Reading record 1 of an empty file yields an empty name, not an error.
  EXPECT_FALSE(collect({}, "B5"));
  EXPECT_EQ(line(1), "Reading in user names...No one has B5 set!");
}

TEST_F(FlaggedNamesTest, ThirtyTwoThousandNamedUsersRunTheRecordCounterOut) {
  // 32767 records with a name: the next record number cannot be represented.
  std::string bytes;
  // No record carries a flag, yet the error comes before the scan could report nobody: 32767 + 1
  // wraps to -32768, which cannot be read.
  const std::string record = testing::userRecordBytes({"x", {0, 0, 0, 0}});
  for (int i = 0; i < 32767; ++i) bytes += record;
  testing::writeFile(dir_.file("USERS.BBS"), bytes);
  RecordFile file;
  file.open(systemFileSystem(), dir_.file("USERS.BBS"), UserRecord::kLength);
  UserRecord user;
  bindUserRecord(file, user);
  EXPECT_THROW(collectFlaggedNames("A1", file, user, console_), RunError);
}

}  // namespace
}  // namespace zarn
