// The replacement of a file on the in-memory file system: names, locks, the
// old file's attributes, and what every failing call leaves behind.
#include "msgbase/file_replace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/run_error.h"
#include "msgbase/file_system_fake.h"

namespace zarn {
namespace {

using Call = FakeFileSystem::Call;
const std::string kOld = "old complete contents\r\n";
const std::string kNew = "new\r\n";

/// Random numbers in a given order, then the last one for ever.
RandomSource sequence(std::vector<std::uint64_t> numbers) {
  return [numbers, next = std::size_t{0}]() mutable { return numbers[std::min(next++, numbers.size() - 1)]; };
}

/// Replaces TARGET with kNew; true when that raised no RunError.
bool replace(FakeFileSystem& files, const RandomSource& random = systemRandom) {
  try {
    FileReplacement replacement(files, kCurrentFolder, "TARGET", random);
    replacement.file().writeNumber(1);
    replacement.file().writeLineEnd();
    replacement.commit();
    return true;
  } catch (const RunError&) {
    return false;
  }
}

TEST(FileReplaceTest, TemporaryNamesAreTheTargetSixteenHexDigitsAndTmp) {
  EXPECT_EQ(temporaryNameFor("ZARN.IDX", 0x0123456789abcdefULL), "ZARN.IDX.0123456789abcdef.tmp");
  EXPECT_EQ(temporaryNameFor("ZARN.IDX", 10), "ZARN.IDX.000000000000000a.tmp");
  struct Case {
    const char* name;
    bool temporary;
  };
  const Case cases[] = {
      {"ZARN.IDX.0123456789abcdef.tmp", true},  {"ZARN.IDX.000000000000000a.tmp", true},
      {"ZARN.IDX.0123456789abcde.tmp", false},  {"ZARN.IDX.0123456789abcdef0.tmp", false},
      {"ZARN.IDX.0123456789ABCDEF.tmp", false}, {"ZARN.IDX.0123456789abcdeg.tmp", false},
      {"ZARN.IDX.4711.tmp", false},             {"ZARN.IDXx0123456789abcdef.tmp", false},
      {"OTHER.IDX.0123456789abcdef.tmp", false}, {"ZARN.IDX.0123456789abcdef.bak", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isTemporaryNameFor("ZARN.IDX", c.name), c.temporary) << c.name;
  EXPECT_NE(systemRandom(), systemRandom());
}

TEST(FileReplaceTest, ReplacesTheFileWithTheOldOnesAttributes) {
  FakeFileSystem files;
  files.putFile("TARGET", kOld);
  files.setAttributes("TARGET", 0640, 65534, 65533);
  {
    FileReplacement replacement(files, kCurrentFolder, "TARGET", sequence({7}));
    EXPECT_EQ(replacement.temporaryName(), temporaryNameFor("TARGET", 7));
    const FileStatus made = files.attributes(replacement.temporaryName());
    EXPECT_EQ(made.mode, 0640u);
    EXPECT_EQ(made.owner, 65534u);
    EXPECT_EQ(made.group, 65533u);
    replacement.file().writeNumber(1);
    replacement.file().writeLineEnd();
    replacement.commit();
  }
  EXPECT_EQ(files.contents("TARGET"), " 1 \r\n");
  EXPECT_EQ(files.attributes("TARGET").mode, 0640u);
  EXPECT_EQ(files.names(), std::vector<std::string>{"TARGET"});
  EXPECT_EQ(files.openHandles(), 0u);
}

TEST(FileReplaceTest, OwnerThatCannotBeHandedOverIsNoFailureOtherErrorsAre) {
  FakeFileSystem files;
  files.putFile("TARGET", kOld);
  files.setAttributes("TARGET", 0604, 65534, 65534);
  files.failCall(Call::CopyOwner, "*", 1, std::make_error_code(std::errc::operation_not_permitted));
  EXPECT_TRUE(replace(files));
  EXPECT_EQ(files.attributes("TARGET").mode, 0604u);

  files.putFile("TARGET", kOld);
  files.failCall(Call::CopyOwner, "*", 1, std::make_error_code(std::errc::io_error));
  EXPECT_FALSE(replace(files));
  EXPECT_EQ(files.contents("TARGET"), kOld);
  EXPECT_EQ(files.names(), std::vector<std::string>{"TARGET"});
}

TEST(FileReplaceTest, TakenNamesAreSkippedNotFailures) {
  FakeFileSystem files;
  files.putFile("TARGET", kOld);
  const std::string folderName = temporaryNameFor("TARGET", 1);
  const std::string fileName = temporaryNameFor("TARGET", 2);
  files.putFolderEntry(folderName);
  files.putFile(fileName, "someone else's");
  const FileHandle held = files.open(kCurrentFolder, fileName, OpenMode::ReadOnly);
  ASSERT_FALSE(files.lockExclusive(held));
  {
    FileReplacement replacement(files, kCurrentFolder, "TARGET", sequence({1, 2, 3}));
    EXPECT_EQ(replacement.temporaryName(), temporaryNameFor("TARGET", 3));
  }
  EXPECT_TRUE(files.exists(folderName));
  EXPECT_EQ(files.contents(fileName), "someone else's");
  EXPECT_FALSE(files.exists(temporaryNameFor("TARGET", 3))) << "an uncommitted temporary goes";

  // Nothing but taken names: a failure, and nothing made.
  EXPECT_THROW(FileReplacement(files, kCurrentFolder, "TARGET", sequence({1})), RunError);
  EXPECT_EQ(files.names().size(), 3u);
  files.close(held);
}

TEST(FileReplaceTest, ATemporaryLockedByACleanerFirstIsLeftToIt) {
  FakeFileSystem files;
  files.putFile("TARGET", kOld);
  const std::string first = temporaryNameFor("TARGET", 1);
  FileHandle cleaner = kNoFile;
  // Between the exclusive create and the lock, another run's clean-up takes the lock.
  files.beforeCall(Call::Lock, first, 1, [&] {
    cleaner = files.open(kCurrentFolder, first, OpenMode::ReadOnly);
    ASSERT_FALSE(files.lockExclusive(cleaner));
  });
  FileReplacement replacement(files, kCurrentFolder, "TARGET", sequence({1, 2}));
  EXPECT_EQ(replacement.temporaryName(), temporaryNameFor("TARGET", 2));
  files.close(cleaner);
}

TEST(FileReplaceTest, ATemporarySwappedForAnotherFileIsNeverRenamedOverTheTarget) {
  FakeFileSystem files;
  files.putFile("TARGET", kOld);
  const std::string temporary = temporaryNameFor("TARGET", 5);
  files.beforeCall(Call::SyncAll, temporary, 1, [&] { files.putFile(temporary, "planted"); });
  EXPECT_FALSE(replace(files, sequence({5})));
  EXPECT_EQ(files.contents("TARGET"), kOld);
  EXPECT_EQ(files.contents(temporary), "planted") << "not ours: not removed";
}

TEST(FileReplaceTest, StaleTemporariesGoLiveOnesAndOtherNamesStay) {
  FakeFileSystem files;
  files.putFile("TARGET", kOld);
  const std::string stale = temporaryNameFor("TARGET", 0xdead);
  const std::string live = temporaryNameFor("TARGET", 0xbeef);
  const std::string folder = temporaryNameFor("TARGET", 0xf00d);
  const std::vector<std::string> others = {"TARGET.4711.tmp", "TARGET.notes.tmp", "OTHER.0000000000000001.tmp"};
  files.putFile(stale, "x");
  files.putFile(live, "x");
  files.putFolderEntry(folder);
  for (const std::string& name : others) files.putFile(name, "x");
  const FileHandle held = files.open(kCurrentFolder, live, OpenMode::ReadOnly);
  ASSERT_FALSE(files.lockExclusive(held));

  // Only a run that puts its new file in place clears up.
  files.failCall(Call::Rename, "*", 1, std::make_error_code(std::errc::io_error));
  EXPECT_FALSE(replace(files));
  EXPECT_TRUE(files.exists(stale));

  EXPECT_TRUE(replace(files));
  EXPECT_FALSE(files.exists(stale));
  EXPECT_TRUE(files.exists(live));
  EXPECT_TRUE(files.exists(folder));
  for (const std::string& name : others) EXPECT_TRUE(files.exists(name)) << name;
  files.close(held);
}

TEST(FileReplaceTest, AStaleTemporaryReplacedWhileLockedIsNotRemoved) {
  FakeFileSystem files;
  const std::string stale = temporaryNameFor("TARGET", 9);
  files.putFile(stale, "dead run");
  // After the cleaner has locked the old file, someone puts a new one under the name.
  files.beforeCall(Call::StatusName, stale, 2, [&] { files.putFile(stale, "new owner"); });
  removeStaleTemporaries(files, kCurrentFolder, "TARGET");
  EXPECT_EQ(files.contents(stale), "new owner");
  EXPECT_EQ(files.openHandles(), 0u);
}

/// Every call of the replacement, each failing in turn (the 1st, 2nd, ...
/// of its kind): the target is either old or new, whole, and nothing is left
/// behind.
TEST(FileReplaceTest, EveryFailingCallLeavesTheOldFileOrTheNewOne) {
  const Call kinds[] = {Call::Open,    Call::Write,  Call::SyncAll,         Call::Close,      Call::Status,
                        Call::CopyMode, Call::CopyOwner, Call::Lock,         Call::OpenFolder, Call::CreateExclusive,
                        Call::StatusName, Call::Rename, Call::Remove,        Call::List,       Call::SyncFolder};
  int faults = 0;
  for (const Call kind : kinds) {
    for (int nth = 1;; ++nth) {
      FakeFileSystem files;
      files.putFile("TARGET", kOld);
      files.failCall(kind, "*", nth, std::make_error_code(std::errc::io_error));
      const bool done = replace(files);
      if (files.faultsTaken() == 0) break;
      ++faults;
      const std::string where = "call " + std::to_string(static_cast<int>(kind)) + " #" + std::to_string(nth);
      const std::string& now = files.contents("TARGET");
      EXPECT_TRUE(now == kOld || now == " 1 \r\n") << where;
      // New only once renamed: a failure after that is the folder's sync alone.
      if (now == kOld) {
        EXPECT_FALSE(done) << where;
      } else if (!done) {
        EXPECT_EQ(kind, Call::SyncFolder) << where;
      }
      EXPECT_EQ(files.names(), std::vector<std::string>{"TARGET"}) << where;
      EXPECT_EQ(files.openHandles(), 0u) << where;
    }
  }
  EXPECT_GT(faults, 15);
}

TEST(FileReplaceTest, InterruptedCallsAreMadeAgain) {
  const Call kinds[] = {Call::Write, Call::SyncAll, Call::Status, Call::CopyMode, Call::CopyOwner, Call::Lock,
                        Call::StatusName, Call::Rename, Call::List, Call::SyncFolder};
  for (const Call kind : kinds) {
    FakeFileSystem files;
    files.putFile("TARGET", kOld);
    files.interruptCall(kind, "*", 1, 2);
    EXPECT_TRUE(replace(files)) << static_cast<int>(kind);
    EXPECT_EQ(files.faultsTaken(), 2) << static_cast<int>(kind);
    EXPECT_EQ(files.contents("TARGET"), " 1 \r\n") << static_cast<int>(kind);
  }
}

/// Power lost before any one call: what is on the disk afterwards is the
/// old file or the complete new one, never an empty or partial one.
TEST(FileReplaceTest, PowerLostAtAnyCallLeavesTheOldFileOrTheWholeNewOne) {
  const Call kinds[] = {Call::Write,     Call::SyncAll, Call::Close,  Call::Status, Call::Lock,      Call::StatusName,
                        Call::Rename,    Call::List,    Call::Remove, Call::SyncFolder, Call::CopyMode};
  int losses = 0;
  for (const Call kind : kinds) {
    for (int nth = 1;; ++nth) {
      FakeFileSystem files;
      files.putFile("TARGET", kOld);
      files.putFile(temporaryNameFor("TARGET", 99), "stale");
      bool lost = false;
      files.beforeCall(kind, "*", nth, [&] {
        files.losePower();
        lost = true;
      });
      replace(files);
      if (!lost) break;
      ++losses;
      const std::string& now = files.contents("TARGET");
      EXPECT_TRUE(now == kOld || now == " 1 \r\n")
          << "call " << static_cast<int>(kind) << " #" << nth << ": \"" << now << "\"";
    }
  }
  EXPECT_GT(losses, 10);
}

}  // namespace
}  // namespace zarn
