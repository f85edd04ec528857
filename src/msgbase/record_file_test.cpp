#include "msgbase/record_file.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/ending_signals_posix.h"
#include "base/run_error.h"
#include "base/signal_hold.h"
#include "msgbase/file_system_fake.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace zarn {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

constexpr int kLength = 8;

/// Record n of a test file: eight bytes that tell record and position apart.
std::string patternRecord(int n) {
  std::string bytes;
  for (int i = 0; i < kLength; ++i) bytes += static_cast<char>(n * 16 + i + 1);
  return bytes;
}

std::string patternFile(int records, int extraBytes = 0) {
  std::string bytes;
  for (int n = 1; n <= records; ++n) bytes += patternRecord(n);
  return bytes + patternRecord(records + 1).substr(0, static_cast<std::size_t>(extraBytes));
}

/// The bytes a field shows, through byteAt.
std::string shown(const RecordField& field) {
  std::string bytes;
  for (int k = 1; k <= static_cast<int>(field.width()); ++k) bytes += static_cast<char>(field.byteAt(k));
  return bytes;
}

class RecordFileTest : public ::testing::Test {
 protected:
  std::string path(const char* name = "TEST.BBS") const { return dir.file(name); }

  TempDir dir;
  RecordFile file;
  RecordField whole;  // all kLength bytes
};

TEST_F(RecordFileTest, OpeningAMissingFileCreatesItEmptyAndRecordOneReadsAsZeros) {
  RecordField text, byte, number;
  file.open(systemFileSystem(), path(), 40);
  EXPECT_TRUE(std::filesystem::exists(path()));
  EXPECT_EQ(std::filesystem::file_size(path()), 0u);

  file.bind({{text, 36}, {byte, 1}, {number, 2}});
  file.readRecord(1);
  EXPECT_EQ(text.countedView(), "");
  EXPECT_EQ(byte.byteValue(), 0);
  EXPECT_EQ(number.int16(), 0);
  EXPECT_EQ(std::filesystem::file_size(path()), 0u);
}

TEST_F(RecordFileTest, OpeningReadsNothingAndKeepsTheContents) {
  writeFile(path(), patternFile(2));
  file.open(systemFileSystem(), path(), kLength);
  file.close();
  EXPECT_EQ(readFile(path()), patternFile(2));
}

TEST_F(RecordFileTest, PartialAndPastTheEndRecordsReadAsZerosWithoutChangingTheFile) {
  writeFile(path(), patternFile(3, 5));
  file.open(systemFileSystem(), path(), kLength);
  file.bind({{whole, kLength}});

  struct Case {
    long n;
    std::string expected;
  };
  const Case cases[] = {
      {2, patternRecord(2)},
      {4, patternRecord(4).substr(0, 5) + std::string(3, '\0')},
      {1, patternRecord(1)},
      {5, std::string(kLength, '\0')},
      {3, patternRecord(3)},
      {32767, std::string(kLength, '\0')},
  };
  for (const Case& c : cases) {
    file.readRecord(c.n);
    EXPECT_EQ(shown(whole), c.expected) << "record " << c.n;
  }
  EXPECT_EQ(readFile(path()), patternFile(3, 5));
}

TEST_F(RecordFileTest, RecordNumbersBelowOneOrBeyondThirtyTwoBitOffsetsAreErrors) {
  file.open(systemFileSystem(), path(), 3);
  file.bind({{whole, 3}});
  const long lastFitting = 0xFFFFFFFFL / 3 + 1;  // its offset is exactly FFFFFFFFh
  for (long n : {0L, -1L, -32768L, lastFitting + 1}) {
    EXPECT_THROW(file.readRecord(n), RunError) << "read " << n;
    EXPECT_THROW(file.setBitsInPlace(n, 0, 0x10), RunError) << "mark " << n;
  }
  EXPECT_NO_THROW(file.readRecord(lastFitting));
  EXPECT_EQ(std::filesystem::file_size(path()), 0u);
}

TEST_F(RecordFileTest, EveryReadGoesToTheFile) {
  writeFile(path(), patternFile(2));
  file.open(systemFileSystem(), path(), kLength);
  file.bind({{whole, kLength}});
  file.readRecord(1);
  writeFile(path(), patternRecord(7) + patternRecord(8));
  file.readRecord(2);
  EXPECT_EQ(shown(whole), patternRecord(8));
  file.readRecord(1);
  EXPECT_EQ(shown(whole), patternRecord(7));
}

TEST_F(RecordFileTest, OpeningADirectoryOrInAMissingDirectoryIsAnError) {
  std::filesystem::create_directory(path("MSGHDR.BBS"));
  EXPECT_THROW(file.open(systemFileSystem(), path("MSGHDR.BBS"), kLength), RunError);
  EXPECT_THROW(file.open(systemFileSystem(), dir.file("NODIR/USERS.BBS"), kLength), RunError);
  EXPECT_FALSE(file.isOpen());
}

TEST_F(RecordFileTest, ClosedFileRefusesRecordsAndClosingAgainDoesNothing) {
  file.open(systemFileSystem(), path(), kLength);
  file.close();
  EXPECT_NO_THROW(file.close());
  EXPECT_THROW(file.readRecord(1), RunError);
  EXPECT_THROW(file.setBitsInPlace(1, 0, 0x10), RunError);
  EXPECT_THROW(file.bind({{whole, 1}}), RunError);
}

TEST_F(RecordFileTest, BindingUpToTheRecordLengthSucceedsOneByteMoreIsAnError) {
  RecordField a, b;
  file.open(systemFileSystem(), path(), kLength);
  EXPECT_NO_THROW(file.bind({{a, 5}, {b, 3}}));
  EXPECT_EQ(b.offset(), 5u);
  EXPECT_EQ(b.width(), 3u);
  EXPECT_THROW(file.bind({{a, 5}, {b, 4}}), RunError);
  EXPECT_THROW(file.bind({{a, 9}}), RunError);
  EXPECT_THROW(file.bind({{a, 0}}), RunError);
}

TEST_F(RecordFileTest, ShorterLayoutLeavesTheRestOfTheRecordUnreachable) {
  writeFile(path(), patternFile(1));
  RecordField a;
  file.open(systemFileSystem(), path(), kLength);
  file.bind({{a, 3}});
  file.readRecord(1);
  EXPECT_EQ(shown(a), patternRecord(1).substr(0, 3));
}

TEST_F(RecordFileTest, ARebindFieldFollowsOnlyItsNewFile) {
  writeFile(path("A.BBS"), patternFile(2));
  writeFile(path("B.BBS"), patternRecord(5) + patternRecord(6));
  RecordFile other;
  RecordField skip, moving;
  file.open(systemFileSystem(), path("A.BBS"), kLength);
  other.open(systemFileSystem(), path("B.BBS"), kLength);
  file.bind({{skip, 1}, {moving, 2}});
  file.readRecord(1);
  EXPECT_EQ(shown(moving), patternRecord(1).substr(1, 2));

  other.bind({{moving, 3}});
  other.readRecord(1);
  EXPECT_EQ(shown(moving), patternRecord(5).substr(0, 3));
  file.readRecord(2);
  EXPECT_EQ(shown(moving), patternRecord(5).substr(0, 3)) << "the old file no longer shows through";
  file.close();
  other.readRecord(2);
  EXPECT_EQ(shown(moving), patternRecord(6).substr(0, 3)) << "closing the old file leaves it bound";
  EXPECT_EQ(shown(skip), patternRecord(2).substr(0, 1));
}

TEST_F(RecordFileTest, FieldsKeepTheirLastBytesAfterClose) {
  writeFile(path(), patternFile(2));
  file.open(systemFileSystem(), path(), kLength);
  file.bind({{whole, kLength}});
  file.readRecord(2);
  file.close();
  EXPECT_FALSE(whole.isBound());
  EXPECT_EQ(shown(whole), patternRecord(2));

  file.open(systemFileSystem(), path(), kLength);  // reopening needs a new binding
  file.readRecord(1);
  EXPECT_EQ(shown(whole), patternRecord(2));
}

TEST(RecordFileLifetimeTest, FieldsAndFilesMayBeDestroyedInEitherOrder) {
  TempDir dir;
  writeFile(dir.file("T.BBS"), patternFile(1));
  auto outlived = std::make_unique<RecordField>();
  {
    RecordFile file;
    file.open(systemFileSystem(), dir.file("T.BBS"), kLength);
    {
      RecordField shortLived;
      file.bind({{shortLived, 2}, {*outlived, 2}});
    }
    file.readRecord(1);  // the dropped field is gone from the file
  }
  EXPECT_FALSE(outlived->isBound());
  EXPECT_EQ(shown(*outlived), patternRecord(1).substr(2, 2));
  outlived.reset();
}

// ---- field readers ----

class RecordFieldTest : public ::testing::Test {
 protected:
  /// Opens a one-record file holding `bytes`, binds `fields` and reads record 1.
  void load(const std::string& bytes, std::initializer_list<FieldBinding> fields) {
    writeFile(dir.file("F.BBS"), bytes);
    file.open(systemFileSystem(), dir.file("F.BBS"), static_cast<int>(bytes.size()));
    file.bind(fields);
    file.readRecord(1);
  }

  TempDir dir;
  RecordFile file;
  RecordField field, rest;
};

TEST_F(RecordFieldTest, CountedTextTakesTheCountCappedAtTheFieldRoom) {
  std::string letters;
  for (int i = 0; i < 40; ++i) letters += static_cast<char>('A' + i % 26);
  struct Case {
    int count;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {0, letters, ""},
      {5, "SMITH" + letters, "SMITH"},
      {5, std::string("A\0B C", 5) + letters, std::string("A\0B C", 5)},
      {35, letters, letters.substr(0, 35)},
      {200, letters, letters.substr(0, 35)},
  };
  for (const Case& c : cases) {
    RecordFile f;
    RecordField text;
    writeFile(dir.file("C.BBS"), static_cast<char>(c.count) + c.body.substr(0, 39));
    f.open(systemFileSystem(), dir.file("C.BBS"), 40);
    f.bind({{text, 36}});
    f.readRecord(1);
    EXPECT_EQ(text.countedView(), c.expected) << "count " << c.count;
  }
}

TEST_F(RecordFieldTest, Int16IsLittleEndianAndSigned) {
  struct Case {
    std::string bytes;
    int expected;
  };
  const Case cases[] = {
      {"\x05\x01", 261}, {"\xFF\xFF", -1}, {std::string("\x00\x80", 2), -32768}, {"\xFF\x7F", 32767},
  };
  for (const Case& c : cases) {
    RecordFile f;
    RecordField number;
    writeFile(dir.file("I.BBS"), c.bytes + "\x33");
    f.open(systemFileSystem(), dir.file("I.BBS"), 3);
    f.bind({{number, 3}});
    f.readRecord(1);
    EXPECT_EQ(number.int16(), c.expected);
  }
}

TEST_F(RecordFieldTest, ByteReadersCheckThePosition) {
  load("\x01\x02\x03\xFE", {{field, 3}, {rest, 1}});
  EXPECT_EQ(field.byteValue(), 1);
  EXPECT_EQ(field.byteAt(1), 1);
  EXPECT_EQ(field.byteAt(3), 3);
  EXPECT_EQ(rest.byteValue(), 0xFE);
  EXPECT_THROW(field.byteAt(0), RunError);
  EXPECT_THROW(field.byteAt(4), RunError);
  EXPECT_THROW(rest.int16(), RunError);
}

TEST(RecordFieldUnboundTest, ANeverBoundFieldHasNoBytesToRead) {
  RecordField field;
  EXPECT_FALSE(field.isBound());
  EXPECT_THROW(field.byteValue(), RunError);
  EXPECT_THROW(field.countedView(), RunError);
}

TEST(RecordFileMarkWindowTest, TheFreshReadAndTheWriteHappenWithStopAndEndSignalsBlocked) {
  // No terminal's handlers are installed here (a run from cron): a stop
  // between the read and the write would let the byte go stale, so the
  // signals must be blocked outright, not only held by a hold.
  FakeFileSystem files;
  files.putFile("TEST.BBS", patternFile(2));
  RecordFile file;
  file.open(files, "TEST.BBS", kLength);
  file.readRecord(2);
  std::vector<std::string> seen;
  const auto look = [&seen](const char* when) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    const auto free = [&](int signal) {
      if (sigismember(&mask, signal) != 1) seen.push_back(std::string(when) + ": signal " + std::to_string(signal) + " free");
    };
    for (const int signal : kStoppingSignals) free(signal);
    for (const int signal : kEndingSignals) free(signal);
    if (!SignalHold::active()) seen.push_back(std::string(when) + ": no hold");
  };
  files.beforeCall(FakeFileSystem::Call::ReadAt, "TEST.BBS", 2, [&] { look("read"); });
  files.beforeCall(FakeFileSystem::Call::WriteAt, "TEST.BBS", 1, [&] { look("write"); });
  const std::size_t callsBefore = files.log().size();
  ASSERT_TRUE(file.setBitsInPlace(2, 3, 0x10));
  EXPECT_EQ(seen, std::vector<std::string>{});
  ASSERT_EQ(files.log().size(), callsBefore + 2);  // the read and the write, nothing between
  EXPECT_EQ(files.log()[callsBefore].call, FakeFileSystem::Call::ReadAt);
  EXPECT_EQ(files.log()[callsBefore + 1].call, FakeFileSystem::Call::WriteAt);
  sigset_t after;
  pthread_sigmask(SIG_BLOCK, nullptr, &after);
  EXPECT_EQ(sigismember(&after, SIGTSTP), 0);  // given back as it was
}

}  // namespace
}  // namespace zarn
