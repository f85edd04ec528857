// RecordFile on the in-memory file system: reads that arrive in pieces,
// the in-place setting of bits in a file that others change, and the sync.
#include <gtest/gtest.h>

#include <string>

#include "base/run_error.h"
#include "support/file_system_fake.h"
#include "msgbase/record_file.h"

namespace zarn {
namespace {

using Call = FakeFileSystem::Call;

constexpr int kLength = 10;

/// Three whole records "AAAAAAAAAA", "BBBBBBBBBB", "CCCCCCCCCC" and `tail` bytes of a fourth.
std::string storedRecords(std::size_t tail = 0) {
  return std::string(kLength, 'A') + std::string(kLength, 'B') + std::string(kLength, 'C') + std::string(tail, 'D');
}

class RecordFileFaultTest : public ::testing::Test {
 protected:
  void open(const std::string& bytes) {
    files.putFile("TEST.BBS", bytes);
    file.open(files, "TEST.BBS", kLength);
    file.bind({{whole, kLength}});
  }
  /// The record buffer as the field shows it.
  std::string record() const {
    std::string bytes;
    for (int k = 1; k <= kLength; ++k) bytes += static_cast<char>(whole.byteAt(k));
    return bytes;
  }

  FakeFileSystem files;
  RecordFile file;
  RecordField whole;
};

TEST_F(RecordFileFaultTest, AShortReadInMidFileIsContinuedNotZeroFilled) {
  open(storedRecords(4));
  files.shortenCall(Call::ReadAt, "TEST.BBS", 1, 3);       // record 2: 3 bytes, then the rest
  files.shortenCall(Call::ReadAt, "TEST.BBS", 3, 1, 10);   // record 3: a byte at a time
  files.interruptCall(Call::ReadAt, "TEST.BBS", 13, 2);    // record 4, interrupted twice
  file.readRecord(2);
  EXPECT_EQ(record(), std::string(kLength, 'B'));
  file.readRecord(3);
  EXPECT_EQ(record(), std::string(kLength, 'C'));
  file.readRecord(4);  // only the bytes genuinely past the end read as zero
  EXPECT_EQ(record(), std::string(4, 'D') + std::string(kLength - 4, '\0'));
  EXPECT_EQ(files.faultsTaken(), 1 + 10 + 2);
  file.readRecord(9);
  EXPECT_EQ(record(), std::string(kLength, '\0'));
  EXPECT_EQ(files.contents("TEST.BBS"), storedRecords(4));
}

TEST_F(RecordFileFaultTest, SettingBitsTouchesOneByteAsTheFileHoldsItNow) {
  struct Case {
    const char* label;
    std::size_t fileSize;  // MSGHDR.BBS cut to this many bytes after the read
    long record;
    std::size_t position;
    bool written;
  };
  const Case cases[] = {
      {"whole record", 30, 2, 4, true},
      {"last byte of the file", 30, 3, 9, true},
      {"partial record reaching the byte", 25, 3, 4, true},
      {"partial record ending before the byte", 24, 3, 4, false},
      {"record gone", 10, 2, 4, false},
      {"file emptied", 0, 1, 0, false},
      {"never there", 30, 7, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    file.closeQuietly();
    files = FakeFileSystem();
    open(storedRecords());
    file.readRecord(c.record);
    // Meanwhile another program shortens the file and changes the byte's other bits.
    std::string& bytes = files.contents("TEST.BBS");
    bytes.resize(c.fileSize);
    const std::size_t at = static_cast<std::size_t>(c.record - 1) * kLength + c.position;
    if (at < bytes.size()) bytes[at] = '\x01';
    std::string expected = bytes;
    if (c.written) expected[at] = '\x11';

    EXPECT_EQ(file.setBitsInPlace(c.record, c.position, 0x10), c.written);
    EXPECT_EQ(files.contents("TEST.BBS"), expected);
    EXPECT_EQ(files.calls(Call::WriteAt, "*"), c.written ? 1 : 0);
    if (c.written) {
      EXPECT_EQ(record()[c.position], '\x11');  // the buffer follows the file
    }
  }
}

TEST_F(RecordFileFaultTest, SettingBitsWritesNothingWhereAnUnchangedRangeChanged) {
  struct Case {
    const char* label;
    std::size_t changedAt;  // byte of record 2 another program changes meanwhile
    bool written;
  };
  const Case cases[] = {
      {"in the first range", 1, false},
      {"in the second range", 7, false},
      {"between the ranges", 4, true},
      {"after the ranges", 9, true},
  };
  const ByteRange unchanged[] = {{0, 2}, {6, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    file.closeQuietly();
    files = FakeFileSystem();
    open(storedRecords());
    file.readRecord(2);
    std::string& bytes = files.contents("TEST.BBS");
    bytes[kLength + c.changedAt] = 'x';
    std::string expected = bytes;
    if (c.written) expected[kLength + 3] = 'B' | 0x10;
    EXPECT_EQ(file.setBitsInPlace(2, 3, 0x10, unchanged), c.written);
    EXPECT_EQ(files.contents("TEST.BBS"), expected);
    EXPECT_EQ(record()[3], c.written ? 'B' | 0x10 : 'B');
  }
  // A range the file no longer reaches is no longer the same.
  file.closeQuietly();
  files = FakeFileSystem();
  open(storedRecords());
  file.readRecord(2);
  files.contents("TEST.BBS").resize(kLength + 7);
  EXPECT_FALSE(file.setBitsInPlace(2, 3, 0x10, unchanged));
  EXPECT_EQ(files.calls(Call::WriteAt, "*"), 0);
}

TEST_F(RecordFileFaultTest, SettingBitsOfRecordZeroIsAnError) {
  open(storedRecords());
  EXPECT_THROW(file.setBitsInPlace(0, 0, 0x10), RunError);
  EXPECT_EQ(files.contents("TEST.BBS"), storedRecords());
}

TEST_F(RecordFileFaultTest, SyncMakesTheMarksDurable) {
  open(storedRecords());
  file.readRecord(1);
  ASSERT_TRUE(file.setBitsInPlace(1, 0, 0x10));
  files.interruptCall(Call::SyncData, "TEST.BBS", 1);
  file.sync();
  ASSERT_TRUE(file.setBitsInPlace(2, 0, 0x10));  // after the sync: lost with the power
  EXPECT_EQ(files.calls(Call::SyncData, "TEST.BBS"), 2);
  files.losePower();
  file.closeQuietly();  // the handle went with the power
  std::string expected = storedRecords();
  expected[0] = 'A' | 0x10;
  EXPECT_EQ(files.contents("TEST.BBS"), expected);

  files.failCall(Call::SyncData, "TEST.BBS", 1, std::make_error_code(std::errc::io_error));
  file.open(files, "TEST.BBS", kLength);
  EXPECT_THROW(file.sync(), RunError);
}

}  // namespace
}  // namespace zarn
