// Marks through a shared mapping of a real file in the test's folder, which
// must be on a local file system (the mapping is made only there).
#include "msgbase/mapped_marks.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/temp_dir.h"

namespace zarn {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

constexpr std::size_t kLength = 64;
// The record's number and its name, as a header's are compared.
constexpr ByteRange kUnchanged[] = {{0, 2}, {8, 4}};

std::string record(char fill) { return std::string(kLength, fill); }

class MappedMarksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three windows' worth of records, so that a cut can leave whole pages behind.
    std::string bytes;
    for (int n = 0; n < 3 * 256 * 1024 / static_cast<int>(kLength); ++n) bytes += record(static_cast<char>('a' + n % 26));
    writeFile(path(), bytes);
    fd_ = ::open(path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
    marks_.attach(fd_);
    ASSERT_TRUE(marks_.attached()) << "the test's folder is on no local file system";
  }
  void TearDown() override {
    marks_.detach();
    ::close(fd_);
  }
  std::string path() const { return dir_.file("HEADERS"); }
  /// Marks record n (from 0), as the pass read it.
  MappedMarks::Outcome mark(std::size_t n, const std::string& read) {
    std::uint8_t now = 0;
    return marks_.setBits(n * kLength, kLength, 5, 0x10, kUnchanged, reinterpret_cast<const std::uint8_t*>(read.data()),
                          now);
  }

  TempDir dir_;
  int fd_ = -1;
  MappedMarks marks_;
};

TEST_F(MappedMarksTest, OnlyTheBitsGoIntoTheFileAndOnlyWhileTheRecordIsTheOneRead) {
  const std::string before = readFile(path());
  EXPECT_EQ(mark(1, record('b')), MappedMarks::Outcome::Marked);
  std::string expected = before;
  expected[kLength + 5] = static_cast<char>('b' | 0x10);
  EXPECT_EQ(readFile(path()), expected);
  // Another program changed the name: another message has the place now.
  std::string read = record('c');
  read[9] = 'x';
  EXPECT_EQ(mark(2, read), MappedMarks::Outcome::Skipped);
  EXPECT_EQ(readFile(path()), expected);
}

TEST_F(MappedMarksTest, ARecordAfterACutIsNotThereAndTheFileDoesNotGrow) {
  EXPECT_EQ(mark(0, record('a')), MappedMarks::Outcome::Marked);  // the window is mapped
  ASSERT_EQ(::ftruncate(fd_, 0), 0);
  // Its page is gone: the fault is caught at the mark, again and again.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(mark(100, record('w')), MappedMarks::Outcome::Skipped);
  EXPECT_EQ(mark(9000, record('m')), MappedMarks::Outcome::Skipped);
  EXPECT_EQ(readFile(path()), "");
  // A file that grows again is marked again.
  writeFile(path(), record('z'));
  EXPECT_EQ(mark(0, record('z')), MappedMarks::Outcome::Marked);
  EXPECT_EQ(static_cast<std::uint8_t>(readFile(path())[5]), 'z' | 0x10);
}

}  // namespace
}  // namespace zarn
