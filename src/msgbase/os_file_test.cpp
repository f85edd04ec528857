// OsFile's rules over the raw calls, through the in-memory file system:
// interrupted calls are made again, positioned reads go on until the bytes
// have arrived or the file ends, and anything less than a whole write fails.
#include "msgbase/os_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/run_error.h"
#include "support/file_system_fake.h"

namespace zarn {
namespace {

using Call = FakeFileSystem::Call;

/// A fresh fake holding `name` with `bytes`, the case's fault armed, and the file open on it.
void openArmed(FakeFileSystem& files, OsFile& file, const FaultCase& c, const char* name, const char* bytes) {
  // The fault is armed before the open, so it is already in place for the first read or write a
  // test makes.
  files.putFile(name, bytes);
  c.arm(files);
  file.open(files, kCurrentFolder, name, OpenMode::ReadWriteCreate);
}

// Reads with faults in the way and compares only the bytes that readAt counted, so a wrong count
// fails as surely as bytes put in the wrong place.
TEST(OsFileTest, PositionedReadsGatherEveryByteThatIsThere) {
  // Twenty bytes: a read of 10 from offset 14 finds 6, one from 20 starts exactly at the end, and
  // one from 400 lies beyond it.
  const std::string stored = "0123456789abcdefghij";
  struct Case {
    const char* label;
    std::function<void(FakeFileSystem&)> fault;
    std::uint64_t offset;
    std::size_t size;
    std::string expected;
  };
  const Case cases[] = {
      {"no fault", [](FakeFileSystem&) {}, 2, 10, "23456789ab"},
      {"one short read", [](FakeFileSystem& f) { f.shortenCall(Call::ReadAt, "F", 1, 3); }, 2, 10, "23456789ab"},
      {"a byte at a time", [](FakeFileSystem& f) { f.shortenCall(Call::ReadAt, "F", 1, 1, 50); }, 2, 10, "23456789ab"},
      {"interrupted, then short", [](FakeFileSystem& f) {
         // The interruptions take the first four calls and bring nothing; the fifth brings 2
         // bytes, so the read must go on from offset 2 for the other 18.
         f.interruptCall(Call::ReadAt, "F", 1, 4);
         f.shortenCall(Call::ReadAt, "F", 5, 2);
       }, 0, 20, stored},
      {"short into the end", [](FakeFileSystem& f) { f.shortenCall(Call::ReadAt, "F", 1, 4); }, 14, 10, "efghij"},
      {"at the end", [](FakeFileSystem& f) { f.interruptCall(Call::ReadAt, "F", 1); }, 20, 10, ""},
      {"past the end", [](FakeFileSystem&) {}, 400, 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeFileSystem files;
    files.putFile("F", stored);
    c.fault(files);
    OsFile file;
    file.open(files, kCurrentFolder, "F", OpenMode::ReadWriteCreate);
    // The filler does not occur in the stored text, so a byte counted but never read shows up in
    // the comparison.
    std::string bytes(c.size, '\xEE');
    const std::size_t count = file.readAt(c.offset, bytes.data(), c.size);
    EXPECT_EQ(bytes.substr(0, count), c.expected);
    EXPECT_EQ(files.contents("F"), stored);
  }
}

// Each case interrupts one kind of call several times; the same sequence must then end with the
// same bytes as if nothing had happened.
TEST(OsFileTest, InterruptedCallsAreMadeAgain) {
  const FaultCase cases[] = {
      {"write", [](FakeFileSystem& f) { f.interruptCall(Call::WriteAt, "F", 1, 3); }},
      {"read", [](FakeFileSystem& f) { f.interruptCall(Call::ReadAt, "F", 1, 2); }},
      {"data sync", [](FakeFileSystem& f) { f.interruptCall(Call::SyncData, "F", 1, 2); }},
      {"full sync", [](FakeFileSystem& f) { f.interruptCall(Call::SyncAll, "F", 1, 2); }},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.label);
    FakeFileSystem files;
    OsFile file;
    openArmed(files, file, c, "F", "abcdef");
    // The two writes turn "abcdef" into "abcdXY" and then "12cdXY". The read of 3 from offset 2
    // thus covers two old bytes and one new one, "cdX".
    file.writeAt(4, "XY", 2);
    file.writeAt(0, "12", 2);
    char bytes[3] = {};
    EXPECT_EQ(file.readAt(2, bytes, 3), 3u);
    EXPECT_EQ(std::string(bytes, 3), "cdX");
    file.syncData();
    file.sync();
    // Without this a case whose fault was never met would pass and prove nothing.
    EXPECT_GT(files.faultsTaken(), 0);
    EXPECT_EQ(files.contents("F"), "12cdXY");
    files.losePower();
    EXPECT_EQ(files.contents("F"), "12cdXY");  // both syncs made it in the end
  }
}

// Each case spoils one call of the sequence below, which makes two reads, two writes and both
// syncs so that every fault is met. The error must carry the name given to open, whichever call
// failed.
TEST(OsFileTest, FailuresAndPartialWritesAreErrorsNamingTheFile) {
  const auto io = std::make_error_code(std::errc::io_error);
  // A write that takes 1 byte or none reports no error of its own; only the comparison of its
  // count with the size asked makes it a failure.
  const FaultCase cases[] = {
      {"read fails", [&](FakeFileSystem& f) { f.failCall(Call::ReadAt, "MSGHDR.BBS", 1, io); }},
      {"a later read fails", [&](FakeFileSystem& f) { f.failCall(Call::ReadAt, "MSGHDR.BBS", 2, io); }},
      {"write fails", [&](FakeFileSystem& f) { f.failCall(Call::WriteAt, "MSGHDR.BBS", 1, io); }},
      {"write in part", [](FakeFileSystem& f) { f.shortenCall(Call::WriteAt, "MSGHDR.BBS", 1, 1); }},
      {"write of nothing", [](FakeFileSystem& f) { f.shortenCall(Call::WriteAt, "MSGHDR.BBS", 1, 0); }},
      {"a later write in part", [](FakeFileSystem& f) { f.shortenCall(Call::WriteAt, "MSGHDR.BBS", 2, 1); }},
      {"data sync fails", [&](FakeFileSystem& f) { f.failCall(Call::SyncData, "MSGHDR.BBS", 1, io); }},
      {"full sync fails", [&](FakeFileSystem& f) { f.failCall(Call::SyncAll, "MSGHDR.BBS", 1, io); }},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.label);
    FakeFileSystem files;
    OsFile file;
    openArmed(files, file, c, "MSGHDR.BBS", "abcdef");
    char bytes[2];
    try {
      file.readAt(0, bytes, 2);
      file.writeAt(0, "XY", 2);
      file.writeAt(2, "12", 2);
      // The second read call of the sequence, since the first read gets both its bytes in one
      // call: here "a later read fails" takes effect.
      file.readAt(2, bytes, 2);
      file.syncData();
      file.sync();
      // Reached only when all six calls succeeded, which no case allows.
      ADD_FAILURE() << "no error";
    } catch (const RunError& error) {
      EXPECT_EQ(error.subject(), "MSGHDR.BBS");
      EXPECT_FALSE(error.reason().empty());
    }
    // One fault taken means that the failure was met and ended the sequence at once. Had the call
    // been repeated, the spent fault could have let it succeed.
    EXPECT_EQ(files.faultsTaken(), 1);
  }
}

// Counts the handles open in the fake after reopening, moving, a failed open, destruction and a
// failed close, so that both a leak and a lost file would show.
TEST(OsFileTest, EveryWayOutReleasesTheHandle) {
  FakeFileSystem files;
  files.putFile("F", "x");
  {
    OsFile file;
    file.open(files, kCurrentFolder, "F", OpenMode::ReadOnly);
    file.open(files, kCurrentFolder, "F", OpenMode::ReadOnly);  // reopening drops the first
    EXPECT_EQ(files.openHandles(), 1u);
    // The source must end up closed, or both objects would close the same handle when they go.
    OsFile moved(std::move(file));
    EXPECT_FALSE(file.isOpen());
    OsFile assigned;
    assigned.open(files, kCurrentFolder, "F", OpenMode::ReadOnly);
    // Both objects hold a handle here; the assignment must close the target's own before taking
    // the other, which brings the count from two to one.
    assigned = std::move(moved);
    EXPECT_EQ(files.openHandles(), 1u);
    EXPECT_THROW(assigned.open(files, kCurrentFolder, "missing", OpenMode::ReadOnly), RunError);
    EXPECT_TRUE(assigned.isOpen());  // a failed open keeps what was open
  }
  EXPECT_EQ(files.openHandles(), 0u);

  // A close the system reports as failed still releases the handle.
  files.failCall(Call::Close, "F", 1, std::make_error_code(std::errc::io_error));
  OsFile file;
  file.open(files, kCurrentFolder, "F", OpenMode::ReadOnly);
  EXPECT_EQ(file.close(), std::errc::io_error);  // the system's reason, for the reason line
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(files.openHandles(), 0u);
  // With no handle left, close returns before it reaches the file system, so a second call is
  // harmless and reports no error.
  EXPECT_EQ(file.close(), std::error_code());
}

}  // namespace
}  // namespace zarn
