// The replacement of a file on the in-memory file system: names, locks, the
// old file's attributes, and what every failing call leaves behind.
#include "msgbase/file_replace.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "support/file_system_fake.h"

namespace zarn {
namespace {

using Call = FakeFileSystem::Call;
const std::string kOld = "old complete contents\r\n";
const std::string kNew = "new\r\n";

/// Random numbers in a given order, then the last one for ever.
RandomSource sequence(std::vector<std::uint64_t> numbers) {
  return [numbers, next = std::size_t{0}]() mutable { return numbers[std::min(next++, numbers.size() - 1)]; };
}

/// A handle of another program's on `name`, as a run that holds it.
FileHandle openedElsewhere(FakeFileSystem& files, const std::string& name) {
  FileHandle held;
  EXPECT_FALSE(files.open(kCurrentFolder, name, OpenMode::ReadOnly, held)) << name;
  return held;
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
  files.failCall(Call::SetOwner, "*", 1, std::make_error_code(std::errc::operation_not_permitted));
  EXPECT_TRUE(replace(files));
  EXPECT_EQ(files.attributes("TARGET").mode, 0604u);

  files.putFile("TARGET", kOld);
  files.setAttributes("TARGET", 0604, 65534, 65534);
  files.failCall(Call::SetOwner, "*", 1, std::make_error_code(std::errc::io_error));
  EXPECT_FALSE(replace(files));
  EXPECT_EQ(files.contents("TARGET"), kOld);
  EXPECT_EQ(files.names(), std::vector<std::string>{"TARGET"});
}

/// Owner and mode as the file system keeps them: only what differs from the
/// new file's own is set; what the file system cannot hold is no failure,
/// any other refusal is.
TEST(FileReplaceTest, AttributesTheFileSystemCannotHoldAreNoFailure) {
  const auto eperm = std::make_error_code(std::errc::operation_not_permitted);
  const auto einval = std::make_error_code(std::errc::invalid_argument);
  const auto enosys = std::make_error_code(std::errc::function_not_supported);
  const auto eopnotsupp = std::make_error_code(std::errc::operation_not_supported);
  const auto eio = std::make_error_code(std::errc::io_error);
  struct Case {
    const char* label;
    std::uint32_t mode, owner, group;  // the old file's; the new one is made 0600, 1001:1001
    std::function<void(FakeFileSystem&)> arm;
    bool done;
    std::uint32_t wantMode, wantOwner, wantGroup;
    int ownerCalls, modeCalls;
  };
  const Case cases[] = {
      {"AllTheSame", 0600, 1001, 1001, [](FakeFileSystem&) {}, true, 0600, 1001, 1001, 0, 0},
      {"OnlyTheModeDiffers", 0644, 1001, 1001, [](FakeFileSystem&) {}, true, 0644, 1001, 1001, 0, 1},
      {"OnlyTheGroupDiffers", 0600, 1001, 2000, [](FakeFileSystem&) {}, true, 0600, 1001, 2000, 1, 0},
      {"RootHandsItOver", 0660, 1000, 2000, [](FakeFileSystem&) {}, true, 0660, 1000, 2000, 1, 1},
      // A member of the board's group: the owner is refused, the group is given.
      {"GroupMember", 0660, 1000, 2000, [&](FakeFileSystem& f) { f.failCall(Call::SetOwner, "*", 1, eperm); },
       true, 0660, 1001, 2000, 2, 1},
      // Neither can be given: the run goes on with the new file's own.
      {"NeitherGiven", 0660, 1000, 2000, [&](FakeFileSystem& f) { f.failCall(Call::SetOwner, "*", 1, eperm, 2); },
       true, 0660, 1001, 1001, 2, 1},
      // An owner the user namespace does not map.
      {"UnmappedOwner", 0644, 65534, 65534,
       [&](FakeFileSystem& f) { f.failCall(Call::SetOwner, "*", 1, einval, 2); }, true, 0644, 1001, 1001, 2, 1},
      {"NoOwnersOnFat", 0644, 1000, 1000,
       [&](FakeFileSystem& f) {
         f.failCall(Call::SetOwner, "*", 1, enosys, 2);
         f.failCall(Call::SetMode, "*", 1, eperm);
       },
       true, 0600, 1001, 1001, 2, 1},
      {"OwnersNotSupported", 0644, 1000, 1000,
       [&](FakeFileSystem& f) { f.failCall(Call::SetOwner, "*", 1, eopnotsupp, 2); }, true, 0644, 1001, 1001, 2, 1},
      {"ModesRefused", 0644, 1001, 1001, [&](FakeFileSystem& f) { f.failCall(Call::SetMode, "*", 1, eperm); },
       true, 0600, 1001, 1001, 0, 1},
      {"GroupFailsOtherwise", 0660, 1000, 2000,
       [&](FakeFileSystem& f) {
         f.failCall(Call::SetOwner, "*", 1, eperm);
         f.failCall(Call::SetOwner, "*", 2, eio);
       },
       false, 0, 0, 0, 2, 0},
      {"ModeFailsOtherwise", 0644, 1001, 1001, [&](FakeFileSystem& f) { f.failCall(Call::SetMode, "*", 1, eio); },
       false, 0, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    FakeFileSystem files;
    files.setCreator(1001, 1001);
    files.putFile("TARGET", kOld);
    files.setAttributes("TARGET", c.mode, c.owner, c.group);
    c.arm(files);
    EXPECT_EQ(replace(files), c.done) << c.label;
    EXPECT_EQ(files.calls(Call::SetOwner, "*"), c.ownerCalls) << c.label;
    EXPECT_EQ(files.calls(Call::SetMode, "*"), c.modeCalls) << c.label;
    EXPECT_EQ(files.names(), std::vector<std::string>{"TARGET"}) << c.label << ": no temporary left";
    if (!c.done) {
      EXPECT_EQ(files.contents("TARGET"), kOld) << c.label;
      continue;
    }
    const FileStatus now = files.attributes("TARGET");
    EXPECT_EQ(files.contents("TARGET"), " 1 \r\n") << c.label;
    EXPECT_EQ(now.mode, c.wantMode) << c.label;
    EXPECT_EQ(now.owner, c.wantOwner) << c.label;
    EXPECT_EQ(now.group, c.wantGroup) << c.label;
  }
}

/// A name no rename can replace is refused before a temporary is made;
/// through the seam, since a rename over a read-only file goes through
/// under some Windows emulations.
TEST(FileReplaceTest, ANameNoRenameCanReplaceIsRefusedBeforeAnythingIsMade) {
  struct Case {
    const char* label;
    void (FakeFileSystem::*mark)(const std::string&);
    const char* words;
  };
  const Case cases[] = {{"MountPoint", &FakeFileSystem::setMountPoint, "mount point"},
                        {"ReadOnly", &FakeFileSystem::setReadOnly, "read-only"},
                        {"Immutable", &FakeFileSystem::setImmutable, "immutable or append-only"}};
  for (const Case& c : cases) {
    FakeFileSystem files;
    files.putFile("TARGET", kOld);
    (files.*c.mark)("TARGET");
    try {
      FileReplacement replacement(files, kCurrentFolder, "TARGET");
      ADD_FAILURE() << c.label << ": accepted";
    } catch (const RunError& error) {
      EXPECT_EQ(error.subject(), "TARGET") << c.label;
      EXPECT_NE(error.reason().find(c.words), std::string::npos) << c.label << ": " << error.reason();
    }
    EXPECT_EQ(files.calls(Call::Open, "*"), 0) << c.label;
    EXPECT_EQ(files.names(), std::vector<std::string>{"TARGET"}) << c.label;
    EXPECT_EQ(files.openHandles(), 0u) << c.label;
  }
}

/// ZARN.IDX made read-only during the pass, after the look before it: the
/// rename is refused, the run fails, and its temporary still goes.
TEST(FileReplaceTest, AFileMadeReadOnlyDuringThePassLeavesNoTemporary) {
  FakeFileSystem files;
  files.putFile("TARGET", kOld);
  files.beforeCall(Call::Rename, "*", 1, [&] { files.setReadOnly("TARGET"); });
  EXPECT_FALSE(replace(files));
  EXPECT_EQ(files.calls(Call::Rename, "*"), 1);
  EXPECT_EQ(files.contents("TARGET"), kOld);
  EXPECT_EQ(files.names(), std::vector<std::string>{"TARGET"});
  EXPECT_EQ(files.openHandles(), 0u);
}

TEST(FileReplaceTest, TakenNamesAreSkippedNotFailures) {
  FakeFileSystem files;
  files.putFile("TARGET", kOld);
  const std::string folderName = temporaryNameFor("TARGET", 1);
  const std::string fileName = temporaryNameFor("TARGET", 2);
  files.putFolderEntry(folderName);
  files.putFile(fileName, "someone else's");
  const FileHandle held = openedElsewhere(files, fileName);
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
    cleaner = openedElsewhere(files, first);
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
  // The folder's clock: a day and a bit on. Every temporary but the young
  // one is older than a run lasts.
  const std::int64_t now = kStaleTemporaryAge + 1000;
  files.setClock(now);
  files.putFile("TARGET", kOld);
  const std::string stale = temporaryNameFor("TARGET", 0xdead);
  const std::string live = temporaryNameFor("TARGET", 0xbeef);
  const std::string folder = temporaryNameFor("TARGET", 0xf00d);
  // Unlocked, as a live run's on another host may seem, and younger than a day.
  const std::string young = temporaryNameFor("TARGET", 0xabc);
  const std::vector<std::string> others = {"TARGET.4711.tmp", "TARGET.notes.tmp", "OTHER.0000000000000001.tmp"};
  for (const std::string& name : {stale, live, young}) files.putFile(name, "x");
  files.putFolderEntry(folder);
  for (const std::string& name : others) files.putFile(name, "x");
  for (const std::string& name : {stale, live}) files.setModified(name, now - kStaleTemporaryAge);
  files.setModified(young, now - kStaleTemporaryAge + 1);
  const FileHandle held = openedElsewhere(files, live);
  ASSERT_FALSE(files.lockExclusive(held));

  // Only a run that puts its new file in place clears up.
  files.failCall(Call::Rename, "*", 1, std::make_error_code(std::errc::io_error));
  EXPECT_FALSE(replace(files));
  EXPECT_TRUE(files.exists(stale));

  EXPECT_TRUE(replace(files));
  EXPECT_FALSE(files.exists(stale));
  EXPECT_TRUE(files.exists(live));
  EXPECT_TRUE(files.exists(young));
  EXPECT_TRUE(files.exists(folder));
  for (const std::string& name : others) EXPECT_TRUE(files.exists(name)) << name;
  files.close(held);
}

TEST(FileReplaceTest, AStaleTemporaryReplacedWhileLockedIsNotRemoved) {
  FakeFileSystem files;
  const std::string stale = temporaryNameFor("TARGET", 9);
  files.putFile(stale, "dead run");
  // After the cleaner has locked the old file, someone puts a new one under the name.
  files.beforeCall(Call::StatusOfName, stale, 2, [&] { files.putFile(stale, "new owner"); });
  removeStaleTemporaries(files, kCurrentFolder, "TARGET", kStaleTemporaryAge);
  EXPECT_EQ(files.contents(stale), "new owner");
  EXPECT_EQ(files.openHandles(), 0u);
}

/// Every call of the replacement, each failing in turn (the 1st, 2nd, ...
/// of its kind): the target is either old or new, whole, and nothing is left
/// behind.
TEST(FileReplaceTest, EveryFailingCallLeavesTheOldFileOrTheNewOne) {
  const Call kinds[] = {Call::Open,         Call::WriteAt, Call::SyncAll, Call::Close, Call::StatusOfFile,
                        Call::SetMode,      Call::SetOwner, Call::Lock,   Call::OpenFolder,
                        Call::StatusOfName, Call::Rename,  Call::Remove,  Call::List,  Call::SyncFolder};
  int faults = 0;
  for (const Call kind : kinds) {
    for (int nth = 1;; ++nth) {
      FakeFileSystem files;
      files.putFile("TARGET", kOld);
      files.setAttributes("TARGET", 0640, 7, 8);  // all three differ from the new file's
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
  const Call kinds[] = {Call::WriteAt, Call::SyncAll, Call::StatusOfFile, Call::SetMode, Call::SetOwner, Call::Lock,
                        Call::StatusOfName, Call::Rename, Call::List, Call::SyncFolder};
  for (const Call kind : kinds) {
    FakeFileSystem files;
    files.putFile("TARGET", kOld);
    files.setAttributes("TARGET", 0640, 7, 8);
    files.interruptCall(kind, "*", 1, 2);
    EXPECT_TRUE(replace(files)) << static_cast<int>(kind);
    EXPECT_EQ(files.faultsTaken(), 2) << static_cast<int>(kind);
    EXPECT_EQ(files.contents("TARGET"), " 1 \r\n") << static_cast<int>(kind);
  }
}

/// Power lost before any one call: what is on the disk afterwards is the
/// old file or the complete new one, never an empty or partial one.
TEST(FileReplaceTest, PowerLostAtAnyCallLeavesTheOldFileOrTheWholeNewOne) {
  const Call kinds[] = {Call::WriteAt,   Call::SyncAll, Call::Close,  Call::StatusOfFile, Call::Lock,      Call::StatusOfName,
                        Call::Rename,    Call::List,    Call::Remove, Call::SyncFolder, Call::SetMode};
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
