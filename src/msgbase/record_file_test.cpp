/*
 * Checks RecordFile and RecordField, mostly against real files in a temporary directory; the
 * signal test at the end uses the in-memory file system and child processes. A typical test opens
 * a file with a record length, binds fields to consecutive stretches of the record, then reads
 * records by number and looks at what the fields show. That order is needed: binding requires an
 * open file, and reopening requires a new binding. The pattern records differ in every byte, so a
 * wrong offset or stale bytes show up in a comparison.
 */
#include "msgbase/record_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "base/signals.h"
#include "support/caught_signals.h"
#include "support/file_system_fake.h"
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
  // Record 2 is 21h to 28h: the high hex digit is the record, the low one the position from 1.
  // This holds up to n = 15; after that the record no longer fits in one digit.
  for (int i = 0; i < kLength; ++i) bytes += static_cast<char>(n * 16 + i + 1);
  return bytes;
}

// patternFile(3, 5) gives 29 bytes: three whole records and the first five bytes of record 4, as
// in a file that ends in mid-record.
std::string patternFile(int records, int extraBytes = 0) {
  std::string bytes;
  for (int n = 1; n <= records; ++n) bytes += patternRecord(n);
  return bytes + patternRecord(records + 1).substr(0, static_cast<std::size_t>(extraBytes));
}

/// The bytes a field shows, through byteAt.
std::string shown(const RecordField& field) {
  std::string bytes;
  // byteAt counts from 1, so the loop runs up to and including the width.
  for (int k = 1; k <= static_cast<int>(field.width()); ++k) bytes += static_cast<char>(field.byteAt(k));
  return bytes;
}

class RecordFileTest : public ::testing::Test {
 protected:
  std::string path(const char* name = "TEST.BBS") const { return dir.file(name); }

  // Declared before the file, so destroyed after it: the RecordFile goes while its directory still
  // exists.
  TempDir dir;
  RecordFile file;
  RecordField whole;  // all kLength bytes
};

TEST_F(RecordFileTest, OpeningAMissingFileCreatesItEmptyAndRecordOneReadsAsZeros) {
  RecordField text, byte, number;
  file.open(systemFileSystem(), path(), 40);
  EXPECT_TRUE(std::filesystem::exists(path()));
  EXPECT_EQ(std::filesystem::file_size(path()), 0u);

  // The layout takes 36 + 1 + 2 = 39 of the 40 bytes; it may stop short of the record length but
  // not pass it.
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
  // The order matters: each record wholly past the end follows one with nonzero bytes, so
  // leftovers of the earlier read would show. Record 4 starts at offset 24 of 29, which gives five
  // bytes from the file and three zeros.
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
  // Record n starts at (n - 1) * 3. lastFitting is 1431655766, which starts at 4294967295; the
  // next record would start at 4294967298, beyond 32 bits.
  const long lastFitting = 0xFFFFFFFFL / 3 + 1;  // its offset is exactly FFFFFFFFh
  for (long n : {0L, -1L, -32768L, lastFitting + 1}) {
    EXPECT_THROW(file.readRecord(n), RunError) << "read " << n;
    EXPECT_THROW(file.setBitsInPlace(n, 0, 0x10), RunError) << "mark " << n;
  }
  EXPECT_NO_THROW(file.readRecord(lastFitting));
  // Neither the refused marks nor the read far past the end may extend the file.
  EXPECT_EQ(std::filesystem::file_size(path()), 0u);
}

TEST_F(RecordFileTest, EveryReadGoesToTheFile) {
  writeFile(path(), patternFile(2));
  file.open(systemFileSystem(), path(), kLength);
  file.bind({{whole, kLength}});
  file.readRecord(1);
  // The contents change while the file stays open. Read-ahead was not turned on, so even record 1,
  // read once already, must come from the file again.
  writeFile(path(), patternRecord(7) + patternRecord(8));
  file.readRecord(2);
  EXPECT_EQ(shown(whole), patternRecord(8));
  file.readRecord(1);
  EXPECT_EQ(shown(whole), patternRecord(7));
}

// open creates a missing file but not a missing directory. After a failed open the object must
// still count as closed.
TEST_F(RecordFileTest, OpeningADirectoryOrInAMissingDirectoryIsAnError) {
  std::filesystem::create_directory(path("MSGHDR.BBS"));
  EXPECT_THROW(file.open(systemFileSystem(), path("MSGHDR.BBS"), kLength), RunError);
  EXPECT_THROW(file.open(systemFileSystem(), dir.file("NODIR/USERS.BBS"), kLength), RunError);
  EXPECT_FALSE(file.isOpen());
}

TEST_F(RecordFileTest, ClosingAClosedFileDoesNothing) {
  file.open(systemFileSystem(), path(), kLength);
  file.close();
  EXPECT_NO_THROW(file.close());
  EXPECT_FALSE(file.isOpen());
}

TEST_F(RecordFileTest, BindingUpToTheRecordLengthSucceeds) {
  RecordField a, b;
  file.open(systemFileSystem(), path(), kLength);
  // 5 + 3 is exactly the record length, the largest layout allowed. Offsets follow from the order
  // of the list: b begins where a ends.
  EXPECT_NO_THROW(file.bind({{a, 5}, {b, 3}}));
  EXPECT_EQ(b.offset(), 5u);
  EXPECT_EQ(b.width(), 3u);
}

#ifndef NDEBUG
// What only a fault of ZARN's own code does stops at an assertion.
using RecordFileDeathTest = RecordFileTest;

// EXPECT_DEATH runs its statement in a child process, so each check starts from the same closed
// file. Unlike these four calls, a second close() is allowed.
TEST_F(RecordFileDeathTest, AClosedFileHasNoRecordsToReadMarkOrBind) {
  file.open(systemFileSystem(), path(), kLength);
  file.close();
  EXPECT_DEATH(file.readRecord(1), "Assertion");
  EXPECT_DEATH(file.setBitsInPlace(1, 0, 0x10), "Assertion");
  EXPECT_DEATH(file.bind({{whole, 1}}), "Assertion");
  EXPECT_DEATH(file.sync(), "Assertion");
}

TEST_F(RecordFileDeathTest, ALayoutPastTheRecordOrAFieldOfNoWidth) {
  RecordField a, b;
  file.open(systemFileSystem(), path(), kLength);
  // 5 + 4 = 9 is one byte too many, as is the single field of 9. A width of 0 is refused although
  // it would fit.
  EXPECT_DEATH(file.bind({{a, 5}, {b, 4}}), "Assertion");
  EXPECT_DEATH(file.bind({{a, 9}}), "Assertion");
  EXPECT_DEATH(file.bind({{a, 0}}), "Assertion");
}

TEST_F(RecordFileDeathTest, ABitOutsideTheRecordOrARangeReachingPastIt) {
  writeFile(path(), patternFile(2));
  file.open(systemFileSystem(), path(), kLength);
  file.bind({{whole, kLength}});
  file.readRecord(2);
  // The range starts on the last byte, 7, and reaches 8, which is past the record. Offset 3 in the
  // same call is valid, so the range alone trips the assertion.
  const ByteRange outside[] = {{kLength - 1, 2}};
  EXPECT_DEATH(file.setBitsInPlace(2, 3, 0x10, outside), "Assertion");
  EXPECT_DEATH(file.setBitsInPlace(1, kLength, 0x10), "Assertion");
  EXPECT_EQ(readFile(path()), patternFile(2));
}

TEST_F(RecordFileDeathTest, AFieldReadPastItsWidthOrNeverBound) {
  writeFile(path(), "\x01\x02\x03\xFE");
  file.open(systemFileSystem(), path(), 4);
  RecordField field, rest, never;
  file.bind({{field, 3}, {rest, 1}});
  file.readRecord(1);
  // Valid positions are 1 to the width, here 3, so both 0 and 4 must fail. int16 needs two bytes
  // and rest has only one.
  EXPECT_DEATH(field.byteAt(0), "Assertion");
  EXPECT_DEATH(field.byteAt(4), "Assertion");
  EXPECT_DEATH(rest.int16(), "Assertion");
  EXPECT_EQ(never.width(), 0u);
  EXPECT_DEATH(never.byteValue(), "Assertion");
  EXPECT_DEATH(never.countedView(), "Assertion");
}
#endif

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
  // skip puts moving at offset 1 with width 2, while the other file binds it at offset 0 with
  // width 3, so a rebind that kept the old place or width would show.
  file.bind({{skip, 1}, {moving, 2}});
  file.readRecord(1);
  EXPECT_EQ(shown(moving), patternRecord(1).substr(1, 2));

  // Binding a field that another file holds takes it away from that file; from here on, reading
  // A.BBS updates skip only.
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
  EXPECT_EQ(shown(whole), patternRecord(2));

  file.open(systemFileSystem(), path(), kLength);  // reopening needs a new binding
  // A record can be read with nothing bound. The close ended the old binding, so whole still shows
  // record 2 while record 1 is read.
  file.readRecord(1);
  EXPECT_EQ(shown(whole), patternRecord(2));
}

TEST(RecordFileLifetimeTest, FieldsAndFilesMayBeDestroyedInEitherOrder) {
  TempDir dir;
  writeFile(dir.file("T.BBS"), patternFile(1));
  // Held by pointer so that it can be destroyed at a chosen point, after the file has gone.
  auto outlived = std::make_unique<RecordField>();
  {
    RecordFile file;
    file.open(systemFileSystem(), dir.file("T.BBS"), kLength);
    {
      // Takes offsets 0 and 1 and is destroyed before the read, so the file must have let go of it
      // by then. The other field keeps its place at offsets 2 and 3.
      RecordField shortLived;
      file.bind({{shortLived, 2}, {*outlived, 2}});
    }
    file.readRecord(1);  // the dropped field is gone from the file
  }
  EXPECT_EQ(shown(*outlived), patternRecord(1).substr(2, 2));
  outlived.reset();
}

// ---- field readers ----

class RecordFieldTest : public ::testing::Test {
 protected:
  /// Opens a one-record file holding `bytes`, binds `fields` and reads record 1.
  void load(const std::string& bytes, std::initializer_list<FieldBinding> fields) {
    writeFile(dir.file("F.BBS"), bytes);
    // The record length is the size of the string, so record 1 is the whole file and no byte of it
    // is zero-filled.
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
  // The 36-byte field holds the count and 35 characters, so a count of 200 yields 35. The count
  // must be taken as unsigned: as a signed byte, 200 would be -56. The text with a zero byte
  // inside shows that the count, not a terminator, ends it.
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
    // One count byte and 39 of the body fill the record. Four of those letters lie beyond the
    // field and would appear if the cap failed.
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
  // The low byte comes first: 05 01 is 5 + 1 * 256 = 261, and 00 80 is 8000h, or -32768. That
  // string needs its explicit length because it begins with a zero byte.
  const Case cases[] = {
      {"\x05\x01", 261}, {"\xFF\xFF", -1}, {std::string("\x00\x80", 2), -32768}, {"\xFF\x7F", 32767},
  };
  for (const Case& c : cases) {
    RecordFile f;
    RecordField number;
    writeFile(dir.file("I.BBS"), c.bytes + "\x33");
    f.open(systemFileSystem(), dir.file("I.BBS"), 3);
    // Wider than the two bytes int16 takes, so the trailing 33h must not enter the value.
    f.bind({{number, 3}});
    f.readRecord(1);
    EXPECT_EQ(number.int16(), c.expected);
  }
}

TEST_F(RecordFieldTest, ByteReadersTakeEveryPositionOfTheField) {
  load("\x01\x02\x03\xFE", {{field, 3}, {rest, 1}});
  EXPECT_EQ(field.byteValue(), 1);
  EXPECT_EQ(field.byteAt(1), 1);
  EXPECT_EQ(field.byteAt(3), 3);
  // Bytes come out unsigned: 254 here, not -2.
  EXPECT_EQ(rest.byteValue(), 0xFE);
}

/// Job control as the terminal's: it has nothing to give back here.
class QuietJobControl final : public signals::JobControl {
 public:
  void giveBack() noexcept override {}
  void takeAgain() noexcept override {}
};

TEST(RecordFileMarkWindowTest, AStopOrEndRaisedInTheWindowTakesEffectOnlyAfterTheWrite) {
  // The signal comes from the fresh read of the header; the child notes the
  // read ('r'), the write ('w'), the mark's return ('d') and the next record
  // read ('n', the pass's next safe point) on a pipe. Caught as during a
  // run, with the terminal's job control and without (cron).
  std::vector<int> signals(std::begin(kEndingSignals), std::end(kEndingSignals));
  signals.insert(signals.end(), std::begin(kStoppingSignals), std::end(kStoppingSignals));
  for (const bool withJobControl : {false, true})
    for (const int signal : signals) {
      SCOPED_TRACE(std::string(strsignal(signal)) + (withJobControl ? ", job control" : ", no job control"));
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      // Each case needs its own process, since the signal stops or ends it; the parent judges by
      // the wait status and the notes.
      const pid_t child = fork();
      ASSERT_NE(child, -1);
      if (child == 0) {
        close(fds[0]);
        setpgid(0, 0);  // a group of its own, which the test (its parent) can continue
        // write is unbuffered, so notes already sent survive when a signal ends the child.
        const auto note = [&fds](char what) { [[maybe_unused]] const ssize_t n = write(fds[1], &what, 1); };
        const signals::Caught caught;
        QuietJobControl control;
        if (withJobControl) signals::setJobControl(control);
        FakeFileSystem files;
        files.putFile("TEST.BBS", patternFile(2));
        RecordFile file;
        file.open(files, "TEST.BBS", kLength);
        file.readRecord(2);
        // Set only after record 2 has been read, so that call 1 is the read inside the mark and
        // not the earlier one.
        files.beforeCall(FakeFileSystem::Call::ReadAt, "TEST.BBS", 1, [&] {  // the mark's fresh read
          note('r');
          raise(signal);
        });
        files.beforeCall(FakeFileSystem::Call::WriteAt, "TEST.BBS", 1, [&] { note('w'); });
        const bool marked = file.setBitsInPlace(2, 3, 0x10);
        note('d');
        // Copied before the next read, from which an ending signal does not let the child return
        // normally.
        const std::string bytes = files.contents("TEST.BBS");
        // An ending signal held back during the mark surfaces here as an exception, and endProcess
        // makes the child die by that signal, so 'n' is never sent. A stopping signal halts the
        // child here instead; once continued, it reaches the note.
        try {
          file.readRecord(1);
        } catch (const signals::EndingSignal& end) {
          signals::endProcess(end.number);
        }
        note('n');
        // _exit skips the exit handlers and destructors the child inherited from the test program.
        // Byte 3 of record 2 is 2 * 16 + 4 = 24h, so the mark must leave 34h.
        _exit(marked && static_cast<std::uint8_t>(bytes[kLength + 3]) == (0x24 | 0x10) ? 0 : 2);
      }
      // While the parent held this end open, the read loops below would never see the end of the
      // pipe.
      close(fds[1]);
      std::string seen;
      char bytes[16];
      int status = 0;
      // WUNTRACED makes the wait return for a stopped child too; without it the test would hang
      // there.
      ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
      if (WIFSTOPPED(status)) {
        // One read only: the stopped child still holds the write end, so reading until the end
        // would block.
        if (const ssize_t n = read(fds[0], bytes, sizeof bytes); n > 0) seen.assign(bytes, static_cast<std::size_t>(n));
        EXPECT_EQ(seen, "rwd");  // stopped after the write, at the next record
        kill(child, SIGCONT);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_NE(std::find(std::begin(kStoppingSignals), std::end(kStoppingSignals), signal), std::end(kStoppingSignals));
        for (ssize_t n; (n = read(fds[0], bytes, sizeof bytes)) > 0;) seen.append(bytes, static_cast<std::size_t>(n));
        EXPECT_EQ(seen, "rwdn");
      } else {
        for (ssize_t n; (n = read(fds[0], bytes, sizeof bytes)) > 0;) seen.append(bytes, static_cast<std::size_t>(n));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        EXPECT_EQ(seen, "rwd");  // ended after the write, at the next record
      }
      close(fds[0]);
    }
}

}  // namespace
}  // namespace zarn
