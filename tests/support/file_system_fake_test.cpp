// The in-memory file system behaves as a file system does, and its faults
// strike exactly the calls they are aimed at: other tests rely on both.
#include "support/file_system_fake.h"

#include <gtest/gtest.h>

#include <string>


namespace zarn {
namespace {

using Call = FakeFileSystem::Call;

// The expectation is non-fatal: when the open fails, the test goes on with a default handle and
// the failure names the file. The handle stays open until the test closes it or the power goes.
FileHandle opened(FakeFileSystem& files, const std::string& name, OpenMode mode) {
  FileHandle file;
  EXPECT_FALSE(files.open(kCurrentFolder, name, mode, file)) << name;
  return file;
}

// Folders are reached through a name inside them. "ANY" need not exist, since just its folder is
// wanted, and the leaf name that comes back is dropped.
FileHandle folderOf(FakeFileSystem& files) {
  FileHandle folder;
  std::string leaf;
  EXPECT_FALSE(files.openFolderOf(kCurrentFolder, "ANY", folder, leaf));
  return folder;
}

TEST(FakeFileSystemTest, PatternsMatchWholeNames) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // A star may stand for nothing, so "ZARN.IDX*" takes "ZARN.IDX", but "ZARN.IDX.*.tmp" still
  // needs both dots and refuses "ZARN.IDX.tmp". The last row makes the second star run past a
  // letter that also occurs in the pattern: in "xaxxab" the stars take "x" and "xxa".
  const Case cases[] = {
      {"MSGHDR.BBS", "MSGHDR.BBS", true}, {"MSGHDR.BBS", "MSGHDR.BB", false}, {"*", "", true},
      {"ZARN.IDX.*.tmp", "ZARN.IDX.k3f9.tmp", true}, {"ZARN.IDX.*.tmp", "ZARN.IDX.tmp", false},
      {"ZARN.IDX*", "ZARN.IDX", true}, {"?SGHDR.BBS", "MSGHDR.BBS", true}, {"*.BBS", "USERS.BBS.old", false},
      {"*a*b", "xaxxab", true},
  };
  for (const Case& c : cases) EXPECT_EQ(matchesPattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST(FakeFileSystemTest, FilesReadAndWriteAsOnADisk) {
  FakeFileSystem files;
  files.putFile("MSGHDR.BBS", "0123456789");
  // ReadWriteCreate must leave an existing file's bytes alone; the reads below depend on that.
  const FileHandle file = opened(files, "MSGHDR.BBS", OpenMode::ReadWriteCreate);
  char bytes[8] = {};
  // Ten bytes less the offset 6 leaves 4, and running out is a short count, not an error.
  EXPECT_EQ(files.readAt(file, 6, bytes, 8).count, 4u);  // short at the end
  EXPECT_EQ(std::string(bytes, 4), "6789");
  EXPECT_EQ(files.readAt(file, 10, bytes, 8).count, 0u);
  EXPECT_EQ(files.writeAt(file, 12, "ab", 2).count, 2u);  // the gap reads as zero bytes
  // The explicit length 14 is needed because a plain C string would end at the first zero byte.
  // Bytes 10 and 11 are the gap, 12 and 13 the "ab".
  EXPECT_EQ(files.contents("MSGHDR.BBS"), std::string("0123456789\0\0ab", 14));
  // Offset 20 lies past the end on purpose: a fake that filled the gap before looking at the
  // length would grow the file to 20 bytes.
  EXPECT_EQ(files.writeAt(file, 20, "", 0).count, 0u);  // nothing written grows nothing
  EXPECT_EQ(files.contents("MSGHDR.BBS").size(), 14u);
  EXPECT_FALSE(files.close(file));

  FileHandle none;
  // A read-only open must not create what it fails to find, which the next line checks.
  EXPECT_EQ(files.open(kCurrentFolder, "ZARN.IDX", OpenMode::ReadOnly, none), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(files.exists("ZARN.IDX"));
  const FileHandle created = opened(files, "USERS.BBS", OpenMode::ReadWriteCreate);
  EXPECT_EQ(files.contents("USERS.BBS"), "");
  EXPECT_EQ(files.open(kCurrentFolder, "USERS.BBS", OpenMode::CreateNew, none), std::errc::file_exists);
  files.putFolderEntry("MSGIDX.BBS");
  EXPECT_EQ(files.open(kCurrentFolder, "MSGIDX.BBS", OpenMode::ReadWriteCreate, none), Refusal::NotPlainFile);

  const FileHandle reading = opened(files, "MSGHDR.BBS", OpenMode::ReadOnly);
  // The right to write belongs to the handle, not the file: the same file took writes through the
  // earlier handle. The read after it shows that the refused write changed nothing.
  EXPECT_EQ(files.writeAt(reading, 0, "x", 1).error, std::errc::bad_file_descriptor);
  EXPECT_EQ(files.readAt(reading, 0, bytes, 6).count, 6u);
  EXPECT_EQ(std::string(bytes, 6), "012345");
  files.close(reading);
  files.close(created);
  // Three handles were opened and closed; the three refused opens must not have left any behind.
  EXPECT_EQ(files.openHandles(), 0u);
}

TEST(FakeFileSystemTest, FaultsStrikeTheNthMatchingCallOnly) {
  FakeFileSystem files;
  files.putFile("MSGHDR.BBS", std::string(10, 'h'));
  files.putFile("MSGIDX.BBS", std::string(10, 'i'));
  // The number after the pattern says which matching call is struck, counted separately for each
  // rule. This rule strikes the second header read, while the next one counts header and index
  // reads together and strikes its fourth and fifth.
  files.failCall(Call::ReadAt, "MSGHDR.BBS", 2, std::make_error_code(std::errc::io_error));
  files.interruptCall(Call::ReadAt, "MSG*.BBS", 4, 2);
  files.shortenCall(Call::WriteAt, "MSGIDX.BBS", 1, 3);
  int before = 0;
  files.beforeCall(Call::ReadAt, "MSGIDX.BBS", 1, [&] { ++before; });
  const FileHandle headers = opened(files, "MSGHDR.BBS", OpenMode::ReadWriteCreate);
  const FileHandle index = opened(files, "MSGIDX.BBS", OpenMode::ReadWriteCreate);
  char byte[1];
  // Matching ReadAt calls: 1 header, 2 index, 3 header, 4 header, 5 index.
  EXPECT_FALSE(files.readAt(headers, 0, byte, 1).error);
  EXPECT_EQ(before, 0);
  EXPECT_FALSE(files.readAt(index, 0, byte, 1).error);
  EXPECT_EQ(before, 1);
  // This is the second header read but the third for "MSG*.BBS". A call failed by one rule still
  // counts for the others, so the interruptions start with the very next read.
  EXPECT_EQ(files.readAt(headers, 0, byte, 1).error, std::errc::io_error);
  EXPECT_EQ(files.readAt(headers, 0, byte, 1).error, std::errc::interrupted);
  EXPECT_EQ(files.readAt(index, 0, byte, 1).error, std::errc::interrupted);
  EXPECT_FALSE(files.readAt(index, 0, byte, 1).error);
  // The shortened write stores 3 of its 6 bytes and reports 3, as a partial write does. The rule
  // is then used up, and the same write goes through whole.
  EXPECT_EQ(files.writeAt(index, 0, "abcdef", 6).count, 3u);
  EXPECT_EQ(files.contents("MSGIDX.BBS"), "abciiiiiii");
  EXPECT_EQ(files.writeAt(index, 0, "abcdef", 6).count, 6u);
  // One error, two interruptions, one short write and the beforeCall hook make five: a hook that
  // ran counts as a fault taken.
  EXPECT_EQ(files.faultsTaken(), 5);
  // Failed calls are counted as well: 3 header reads, of which two failed, and 3 index reads, of
  // which one failed.
  EXPECT_EQ(files.calls(Call::ReadAt, "MSGHDR.BBS"), 3);
  EXPECT_EQ(files.calls(Call::ReadAt, "*"), 6);

  // A fault can be aimed at a name before the file exists. The file is there by the time of the
  // open, so the refusal can come from the fault alone.
  files.failCall(Call::Open, "ZARN.DAT", 1, std::make_error_code(std::errc::permission_denied));
  files.putFile("ZARN.DAT", "1");
  FileHandle refused;
  EXPECT_EQ(files.open(kCurrentFolder, "ZARN.DAT", OpenMode::ReadOnly, refused), std::errc::permission_denied);
  // Still the header and index handles: a failed open adds none.
  EXPECT_EQ(files.openHandles(), 2u);
}

TEST(FakeFileSystemTest, LosingPowerKeepsWhatWasSyncedOnly) {
  FakeFileSystem files;
  files.putFile("MSGHDR.BBS", "aaaa");
  files.putFile("ZARN.IDX", " 0 \r\n");
  const FileHandle headers = opened(files, "MSGHDR.BBS", OpenMode::ReadWriteCreate);
  files.writeAt(headers, 0, "b", 1);
  // This puts the "b" on the disk. The "c" written after it is visible until the power goes, but
  // is not covered by this sync.
  EXPECT_FALSE(files.syncData(headers));
  files.writeAt(headers, 1, "c", 1);  // never synced

  const FileHandle folder = folderOf(files);
  const FileHandle temporary = opened(files, "ZARN.IDX.x.tmp", OpenMode::CreateNew);
  files.writeAt(temporary, 0, " 7 \r\n", 5);
  // Syncing the temporary file secures its bytes but not its name, which belongs to the folder.
  // That is why the old ZARN.IDX comes back below although the new bytes were synced.
  EXPECT_FALSE(files.syncAll(temporary));
  EXPECT_FALSE(files.rename(folder, "ZARN.IDX.x.tmp", "ZARN.IDX"));
  EXPECT_EQ(files.contents("ZARN.IDX"), " 7 \r\n");
  files.putFile("NEW.BBS", "");  // put there already synced
  // A removal is a change of names too, so without a folder sync the file returns.
  EXPECT_FALSE(files.remove(folder, "NEW.BBS"));

  files.losePower();  // the rename was never synced into the folder
  EXPECT_EQ(files.contents("MSGHDR.BBS"), "baaa");
  EXPECT_EQ(files.contents("ZARN.IDX"), " 0 \r\n");
  EXPECT_TRUE(files.exists("NEW.BBS"));
  EXPECT_FALSE(files.exists("ZARN.IDX.x.tmp"));
  EXPECT_EQ(files.openHandles(), 0u);
}

TEST(FakeFileSystemTest, LosingPowerKeepsWhatTheDiskWroteBackUnasked) {
  const auto headersOnly = [](const std::string& name) { return name == "MSGHDR.BBS"; };
  struct Row {
    const char* label;
    // What reached the disk without a sync: names for the folder's changes, bytesOf to choose
    // files whose bytes survive, upTo to limit how many. A default Kept keeps nothing unsynced.
    FakeFileSystem::Kept kept;
    const char* headers;   // MSGHDR.BBS afterwards
    const char* progress;  // ZARN.IDX afterwards
  };
  // Names and bytes survive independently. With the names alone, ZARN.IDX is the renamed file
  // without its bytes, hence empty. bytesOf is asked about the name after the rename, so
  // "ZARN.IDX" selects the new bytes. Both header writes together give "bcaaaa"; with upTo 1 just
  // the "b" arrives and the file keeps its old length of 4.
  const Row rows[] = {
      {"nothing unsynced", {}, "aaaa", " 0 \r\n"},
      {"every change of names", {.names = true}, "aaaa", ""},
      {"the names and the file they now name",
       {.names = true, .bytesOf = [](const std::string& name) { return name == "ZARN.IDX"; }}, "aaaa", " 7 \r\n"},
      {"the names and the header bytes", {.names = true, .bytesOf = headersOnly}, "bcaaaa", ""},
      {"the header bytes whole", {.bytesOf = headersOnly}, "bcaaaa", " 0 \r\n"},
      {"the header bytes in part", {.bytesOf = headersOnly, .upTo = 1}, "baaa", " 0 \r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    FakeFileSystem files;
    files.putFile("MSGHDR.BBS", "aaaa");
    files.putFile("ZARN.IDX", " 0 \r\n");
    const FileHandle headers = opened(files, "MSGHDR.BBS", OpenMode::ReadWriteCreate);
    files.writeAt(headers, 0, "bc", 2);
    files.writeAt(headers, 4, "aa", 2);  // grows the file
    const FileHandle folder = folderOf(files);
    // The handle is left open on purpose: losing power has to drop it, which the handle count
    // below checks.
    files.writeAt(opened(files, "ZARN.IDX.x.tmp", OpenMode::CreateNew), 0, " 7 \r\n", 5);
    EXPECT_FALSE(files.rename(folder, "ZARN.IDX.x.tmp", "ZARN.IDX"));  // never synced: data nor names

    files.losePower(row.kept);
    EXPECT_EQ(files.contents("MSGHDR.BBS"), row.headers);
    EXPECT_EQ(files.contents("ZARN.IDX"), row.progress);
    EXPECT_FALSE(files.exists("ZARN.IDX.x.tmp"));  // never synced, or renamed
    EXPECT_EQ(files.openHandles(), 0u);
    // The second loss keeps nothing unsynced, so the bytes survive it just when the first loss
    // made them part of the synced state.
    files.losePower();  // what was kept is on the disk now
    EXPECT_EQ(files.contents("MSGHDR.BBS"), row.headers);
  }
}

TEST(FakeFileSystemTest, PowerCutMidRunFailsEveryLaterCall) {
  FakeFileSystem files;
  files.putFile("MSGHDR.BBS", "aaaa");
  std::vector<Call> seen;
  // The hook runs before the call takes effect, so cutting the power in the third call fails that
  // call itself. Testing for exactly 3 cuts it once, though the hook goes on seeing the failed
  // calls after it.
  files.beforeEachCall([&](const FakeFileSystem::LoggedCall& call) {
    seen.push_back(call.call);
    if (seen.size() == 3) files.cutPower();
  });
  const FileHandle headers = opened(files, "MSGHDR.BBS", OpenMode::ReadWriteCreate);
  EXPECT_EQ(files.writeAt(headers, 0, "b", 1).count, 1u);
  EXPECT_EQ(files.writeAt(headers, 1, "c", 1).error, std::errc::io_error);  // the third call: power gone
  FileHandle none;
  EXPECT_EQ(files.open(kCurrentFolder, "ZARN.IDX", OpenMode::ReadWriteCreate, none), std::errc::io_error);
  EXPECT_TRUE(files.syncData(headers));
  EXPECT_EQ(seen, (std::vector<Call>{Call::Open, Call::WriteAt, Call::WriteAt, Call::Open, Call::SyncData}));
  EXPECT_EQ(files.contents("MSGHDR.BBS"), "aaaa");  // the unsynced write went with the power
  EXPECT_FALSE(files.exists("ZARN.IDX"));
}

TEST(FakeFileSystemTest, FolderCallsRenameListLockAndSetAttributes) {
  FakeFileSystem files;
  files.putFile("ZARN.IDX", " 0 \r\n");
  files.setAttributes("ZARN.IDX", 0640, 1000, 100);
  const FileHandle folder = folderOf(files);
  FileHandle none;
  std::string leaf;
  // A folder handle that was never given out is refused, whatever the name.
  EXPECT_EQ(files.openFolderOf(FileHandle{4711}, "ZARN.IDX", none, leaf), std::errc::bad_file_descriptor);
  FileHandle temporary;
  ASSERT_FALSE(files.open(folder, "ZARN.IDX.a.tmp", OpenMode::CreateNew, temporary));
  // A new file starts with access for its owner alone; the wider mode has to be set explicitly.
  EXPECT_EQ(files.attributes("ZARN.IDX.a.tmp").mode, 0600u);
  EXPECT_EQ(files.open(folder, "ZARN.IDX", OpenMode::CreateNew, none), std::errc::file_exists);
  EXPECT_FALSE(files.setMode(temporary, 0640));
  // kKeepId leaves that half of the ownership as it is. The group changes first with the owner
  // kept at 0, then the owner with the group kept at 100.
  EXPECT_FALSE(files.setOwner(temporary, kKeepId, 100));
  FileStatus status;
  ASSERT_FALSE(files.statusOfFile(temporary, status));
  EXPECT_EQ(status.mode, 0640u);
  EXPECT_EQ(status.owner, 0u) << "kept";
  EXPECT_EQ(status.group, 100u);
  EXPECT_FALSE(files.setOwner(temporary, 1000, kKeepId));
  ASSERT_FALSE(files.statusOfFile(temporary, status));
  EXPECT_EQ(status.owner, 1000u);
  EXPECT_EQ(status.group, 100u);

  EXPECT_FALSE(files.lockExclusive(temporary));
  FileHandle other;
  // A second handle on the same file. The lock belongs to the handle that took it, so this one is
  // refused until the first is closed.
  ASSERT_FALSE(files.open(folder, "ZARN.IDX.a.tmp", OpenMode::ReadWriteCreate, other));
  EXPECT_TRUE(isLockHeld(files.lockExclusive(other)));
  files.close(temporary);  // the lock goes with its handle
  EXPECT_FALSE(files.lockExclusive(other));

  FileStatus byName;
  ASSERT_FALSE(files.statusOfName(folder, "ZARN.IDX.a.tmp", byName));
  // The status was taken through the handle that is now closed; it still identifies the file found
  // by name.
  EXPECT_TRUE(byName.sameFileAs(status));
  EXPECT_EQ(files.statusOfName(folder, "missing", byName), std::errc::no_such_file_or_directory);
  std::vector<std::string> names;
  ASSERT_FALSE(files.list(folder, names));
  // The comparison depends on order: list must give ZARN.IDX before the temporary name.
  EXPECT_EQ(names, (std::vector<std::string>{"ZARN.IDX", "ZARN.IDX.a.tmp"}));
  // A rename replaces an existing target, leaving one name. Repeating it fails because the source
  // name is gone.
  EXPECT_FALSE(files.rename(folder, "ZARN.IDX.a.tmp", "ZARN.IDX"));
  EXPECT_EQ(files.names(), std::vector<std::string>{"ZARN.IDX"});
  EXPECT_EQ(files.rename(folder, "ZARN.IDX.a.tmp", "ZARN.IDX"), std::errc::no_such_file_or_directory);
  EXPECT_EQ(files.remove(folder, "missing"), std::errc::no_such_file_or_directory);

  // What no rename replaces: a mount point, a read-only file (which no removal takes either).
  files.putFile("A.tmp", "a");
  files.setMountPoint("ZARN.IDX");
  ASSERT_FALSE(files.statusOfName(folder, "ZARN.IDX", byName));
  EXPECT_TRUE(byName.mountPoint);
  // The refusals differ: a mount point is busy, a read-only file is a matter of permission.
  // Callers can tell them apart by the code.
  EXPECT_EQ(files.rename(folder, "A.tmp", "ZARN.IDX"), std::errc::device_or_resource_busy);
  files.putFile("RO.IDX", "r");
  files.setReadOnly("RO.IDX");
  EXPECT_TRUE(files.attributes("RO.IDX").readOnly);
  EXPECT_EQ(files.rename(folder, "A.tmp", "RO.IDX"), std::errc::permission_denied);
  EXPECT_EQ(files.remove(folder, "RO.IDX"), std::errc::permission_denied);
  files.close(other);
  files.close(folder);
}

}  // namespace
}  // namespace zarn
