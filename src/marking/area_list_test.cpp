/*
 * Checks the board list reader against real files: the fixture writes the given bytes to a
 * ZARN.DAT in its own temporary directory and reads them back through the system file system.
 * Expected lists are sets built from plain numbers, so a 0 or 300 drops out of both sides, and a
 * match shows which boards were named, not how many items were read.
 */
#include "marking/area_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/run_error.h"
#include "support/temp_dir.h"

namespace zarn {
namespace {

using testing::ScopedChdir;
using testing::TempDir;
using testing::writeFile;

// The directory iterator may count its own descriptor too, so the figure only means something as a
// difference between two calls.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

class AreaListTest : public ::testing::Test {
 protected:
  AreaList read(const std::string& contents) {
    writeFile(dir.file("ZARN.DAT"), contents);
    return readAreaList(systemFileSystem(), dir.file("ZARN.DAT"));
  }

  TempDir dir;
};

/// Each case's expected list is the numbers in file order; the list keeps
/// the boards 1-255 they name.
TEST_F(AreaListTest, ContentsGiveTheBoardsTheyName) {
  struct Case {
    std::string contents;
    AreaList expected;
  };
  // Halves round to the even number: 2.5 gives 2 and 3.5 gives 4. The last row names no board at
  // all; it shows that values which round into 16 bits raise no error.
  const Case cases[] = {
      {"1,4,7", {1, 4, 7}},
      {"1 4 7", {1, 4, 7}},
      {"1 , 4 , 7", {1, 4, 7}},
      {"1\r\n4\r\n7", {1, 4, 7}},
      {"1\n4\n7\n", {1, 4, 7}},
      {"1\r\n4\r\n7\r\n", {1, 4, 7}},
      {"1\r\n4\r\n7\r\n\r\n", {1, 4, 7, 0}},
      {"1\r\n\r\n4", {1, 0, 4}},
      {"1,\r\n4", {1, 0, 4}},
      {"1,,4", {1, 0, 4}},
      {"  1\r\n 4", {1, 4}},
      {"1\t4", {1}},
      {"\t4", {0}},
      {"2.5\r\n3.5", {2, 4}},
      {"7\x1A" "8", {7}},
      {"", {}},
      {"\x1A" "1,2", {}},
      {"1 \r\n", {1}},
      {"0,-3,300,4,4", {0, -3, 300, 4, 4}},
      {"&HFFFF,32767.4,-32768.5", {-1, 32767, -32768}},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.contents), c.expected) << c.contents;
  // A number cut to its low byte would show here: 300 would name board 44, and -3 board 253.
  const AreaList odd = read("0,-3,300,4,4,255,-1");
  for (int board = 0; board <= 255; ++board) EXPECT_EQ(odd.contains(board), board == 4 || board == 255) << board;
  EXPECT_TRUE(read("0,-3,300").empty());
}

TEST_F(AreaListTest, UnreadableContentsAreErrors) {
  const std::string cases[] = {
      "7\r\n  ",    // blanks after the last line end hold no item
      "7, ",        // nor do blanks after a comma
      "32767.5",    // rounds to 32768
      "40000",
      "1,-32769",
  };
  for (const std::string& contents : cases) EXPECT_THROW(read(contents), RunError) << contents;
}

TEST_F(AreaListTest, AMissingFileIsAnError) {
  EXPECT_THROW(readAreaList(systemFileSystem(), dir.file("ZARN.DAT")), RunError);
}

TEST_F(AreaListTest, TheFileIsClosedOnEveryWayOut) {
  const std::size_t before = openDescriptors();
  // The first error comes with numbers still unread, the second at the end of the contents.
  EXPECT_THROW(read("1,2,40000,3"), RunError);
  EXPECT_THROW(read("1, "), RunError);
  EXPECT_EQ(read("1,2"), (AreaList{1, 2}));
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(AreaListTest, TheListGrowsPast201Numbers) {
  std::string contents;
  // Counting down puts boards 255 to 1 last: the first 201 numbers, 500 to 300, name no board.
  for (int i = 500; i >= 1; --i) contents += std::to_string(i) + "\r\n";
  const AreaList areas = read(contents);
  for (int board = 1; board <= 255; ++board) EXPECT_TRUE(areas.contains(board)) << board;
  EXPECT_FALSE(areas.contains(0));
}

TEST_F(AreaListTest, ReadsZarnDatInTheCurrentDirectoryByDefault) {
  writeFile(dir.file("ZARN.DAT"), "12,34");
  ScopedChdir inDir(dir.path());
  EXPECT_EQ(readAreaList(systemFileSystem()), (AreaList{12, 34}));
}

}  // namespace
}  // namespace zarn
