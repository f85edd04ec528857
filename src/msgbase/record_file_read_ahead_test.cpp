// RecordFile reading ahead, on the in-memory file system: one call per block,
// reads that arrive in pieces completed, zeros only where a fresh read found
// the end, and nothing served from before a stall or a write.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/before_wait.h"
#include "base/run_error.h"
#include "support/file_system_fake.h"
#include "msgbase/record_file.h"

namespace zarn {
namespace {

using Call = FakeFileSystem::Call;

constexpr int kLength = 100;
// Whole records per block: 655 of 100 bytes in 64 KiB.
constexpr long kPerBlock = static_cast<long>(kReadAheadBytes / kLength);

/// Record n: kLength bytes, each (n * 7 + i) mod 251, so no two records in
/// reach are alike.
std::string recordBytes(long n) {
  std::string bytes(kLength, '\0');
  for (int i = 0; i < kLength; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((n * 7 + i) % 251);
  return bytes;
}

std::string records(long count, std::size_t tail = 0) {
  std::string bytes;
  for (long n = 1; n <= count; ++n) bytes += recordBytes(n);
  return bytes + recordBytes(count + 1).substr(0, tail);
}

class RecordFileReadAheadTest : public ::testing::Test {
 protected:
  void open(const std::string& bytes) {
    files.putFile("TEST.BBS", bytes);
    file.open(files, "TEST.BBS", kLength);
    file.bind({{whole, kLength}});
    file.readAhead(stalls);
  }
  std::string record() const {
    std::string bytes;
    for (int k = 1; k <= kLength; ++k) bytes += static_cast<char>(whole.byteAt(k));
    return bytes;
  }
  int reads() const { return files.calls(Call::ReadAt, "TEST.BBS"); }

  FakeFileSystem files;
  StallCount stalls;
  RecordFile file;
  RecordField whole;
};

TEST_F(RecordFileReadAheadTest, AScanReadsOneBlockPerCallAndTheEndOnce) {
  const long count = 2 * kPerBlock + 10;
  open(records(count));
  for (long n = 1; n <= count; ++n) {
    file.readRecord(n);
    ASSERT_EQ(record(), recordBytes(n)) << n;
  }
  // Three blocks; the short third one is followed by the read that finds the end.
  const std::size_t block = static_cast<std::size_t>(kPerBlock * kLength);
  std::vector<std::pair<std::uint64_t, std::size_t>> asked;
  for (const FakeFileSystem::LoggedCall& call : files.log())
    if (call.call == Call::ReadAt) asked.emplace_back(call.offset, call.size);
  const std::vector<std::pair<std::uint64_t, std::size_t>> expected = {
      {0, block}, {block, block}, {2 * block, block}, {2 * block + 10 * kLength, block - 10 * kLength}};
  EXPECT_EQ(asked, expected);
  file.readRecord(count + 1);  // past the end as it was: asked of the file again
  EXPECT_EQ(record(), std::string(kLength, '\0'));
  EXPECT_EQ(reads(), 5);
  EXPECT_EQ(files.contents("TEST.BBS"), records(count));
}

TEST_F(RecordFileReadAheadTest, ABlockThatArrivesInPiecesIsCompletedNotZeroFilled) {
  struct Case {
    const char* label;
    std::function<void(FakeFileSystem&)> arm;
  };
  const Case cases[] = {
      {"cut short in mid-record", [](FakeFileSystem& f) { f.shortenCall(Call::ReadAt, "TEST.BBS", 1, 150); }},
      {"cut short at a record's end", [](FakeFileSystem& f) { f.shortenCall(Call::ReadAt, "TEST.BBS", 1, 300); }},
      {"a byte at a time for a while", [](FakeFileSystem& f) { f.shortenCall(Call::ReadAt, "TEST.BBS", 1, 1, 20); }},
      {"interrupted", [](FakeFileSystem& f) { f.interruptCall(Call::ReadAt, "TEST.BBS", 1, 3); }},
      {"interrupted after a short piece", [](FakeFileSystem& f) {
         f.shortenCall(Call::ReadAt, "TEST.BBS", 1, 50);
         f.interruptCall(Call::ReadAt, "TEST.BBS", 2, 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    files = FakeFileSystem();
    open(records(5, 30));
    c.arm(files);
    for (long n = 1; n <= 5; ++n) {
      file.readRecord(n);
      EXPECT_EQ(record(), recordBytes(n)) << n;
    }
    file.readRecord(6);  // only the bytes genuinely past the end read as zero
    EXPECT_EQ(record(), recordBytes(6).substr(0, 30) + std::string(kLength - 30, '\0'));
    EXPECT_GT(files.faultsTaken(), 0);
    file.close();
  }
}

TEST_F(RecordFileReadAheadTest, RecordsBeyondTheEndAsItWasAreReadAgain) {
  // Another program appends while the scan is in its last block: the scan
  // finds the new records instead of zeros from the old end.
  open(records(3, 40));
  file.readRecord(1);
  files.contents("TEST.BBS") = records(6);
  for (long n = 2; n <= 3; ++n) {
    file.readRecord(n);
    EXPECT_EQ(record(), recordBytes(n));
  }
  file.readRecord(4);  // was partial: read afresh, now whole
  EXPECT_EQ(record(), recordBytes(4));
  file.readRecord(6);
  EXPECT_EQ(record(), recordBytes(6));
  file.readRecord(7);
  EXPECT_EQ(record(), std::string(kLength, '\0'));
}

TEST_F(RecordFileReadAheadTest, AStallADropOrAStepBackReadsTheFileAgain) {
  struct Case {
    const char* label;
    std::function<void(RecordFile&, StallCount&)> between;  // after record 2 was read, record 3 changed
    bool freshBytes;
  };
  const Case cases[] = {
      {"nothing between: the block", [](RecordFile&, StallCount&) {}, false},
      {"the run stalled", [](RecordFile&, StallCount& stalls) { stalls.add(); }, true},
      {"the read-ahead dropped", [](RecordFile& f, StallCount&) { f.dropReadAhead(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    files = FakeFileSystem();
    open(records(4));
    file.readRecord(2);
    std::string& bytes = files.contents("TEST.BBS");
    bytes.replace(2 * kLength, kLength, recordBytes(9));
    c.between(file, stalls);
    file.readRecord(3);
    EXPECT_EQ(record(), c.freshBytes ? recordBytes(9) : recordBytes(3));
    file.close();
  }
  // A record before the block is never taken from it.
  files = FakeFileSystem();
  open(records(4));
  file.readRecord(3);
  files.contents("TEST.BBS").replace(0, kLength, recordBytes(8));
  file.readRecord(1);
  EXPECT_EQ(record(), recordBytes(8));
}

TEST_F(RecordFileReadAheadTest, TheMarkRereadsItsByteAndTheBlockFollowsIt) {
  open(records(3));
  file.readRecord(1);
  const int before = reads();
  files.contents("TEST.BBS")[kLength + 5] = 0x01;  // another program, after the block was read
  ASSERT_TRUE(file.setBitsInPlace(2, 5, 0x10));
  EXPECT_EQ(reads(), before + 1);
  EXPECT_EQ(files.contents("TEST.BBS")[kLength + 5], 0x11);
  file.readRecord(2);  // from the block, which holds the byte as written
  EXPECT_EQ(whole.byteAt(6), 0x11);
  EXPECT_EQ(reads(), before + 1);
}


TEST_F(RecordFileReadAheadTest, AMarkThatFindsItsRecordRewrittenDropsTheReadAhead) {
  // Another program packs the file after the block was read: records 2 and 3
  // move one place up. The mark of record 2 finds another record there, and
  // record 3 is then read from the file, not from the block.
  const ByteRange number[] = {{0, 4}};
  struct Case {
    const char* label;
    std::string packed;
  };
  const Case cases[] = {
      {"another record in the place", recordBytes(3) + recordBytes(4)},
      {"the file ends before the byte", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    files = FakeFileSystem();
    open(records(4));
    file.readRecord(2);
    files.contents("TEST.BBS").replace(kLength, std::string::npos, c.packed);
    EXPECT_FALSE(file.setBitsInPlace(2, 5, 0x10, number));
    file.readRecord(3);
    EXPECT_EQ(record(), c.packed.size() >= 2 * kLength ? recordBytes(4) : std::string(kLength, '\0'));
    file.close();
  }
}

TEST_F(RecordFileReadAheadTest, WhatWasWrittenIsSentBeforeEveryReadFromTheFileAndEverySync) {
  int sends = 0;
  setBeforeWait([](void* count) { ++*static_cast<int*>(count); }, &sends);
  open(records(3));
  file.readRecord(1);
  EXPECT_EQ(sends, 1);
  file.readRecord(2);  // from the block: no wait
  EXPECT_EQ(sends, 1);
  ASSERT_TRUE(file.setBitsInPlace(2, 5, 0x10));  // nor in a mark
  EXPECT_EQ(sends, 1);
  file.sync();
  EXPECT_EQ(sends, 2);
  dropBeforeWait(&sends);
}

TEST_F(RecordFileReadAheadTest, OffsetsBeyondThirtyTwoBitsStayErrors) {
  // Record length 3: the last record that fits begins at FFFFFFFFh.
  files.putFile("TEST.BBS", "abcdef");
  file.open(files, "TEST.BBS", 3);
  file.bind({{whole, 3}});
  file.readAhead(stalls);
  const long lastFitting = 0xFFFFFFFFL / 3 + 1;
  file.readRecord(1);
  EXPECT_EQ(whole.byteAt(1), 'a');
  EXPECT_THROW(file.readRecord(lastFitting + 1), RunError);
  EXPECT_NO_THROW(file.readRecord(lastFitting));
  EXPECT_EQ(whole.byteAt(1), 0);
  file.readRecord(2);  // the block from record 1 was left behind by the far read
  EXPECT_EQ(whole.byteAt(1), 'd');
}

}  // namespace
}  // namespace zarn
