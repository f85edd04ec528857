// The replacement of a file on real Windows files: the rename over the old
// file, locks held through other handles, the attributes, links.
#include "msgbase/file_replace.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "base/run_error.h"
#include "support/temp_dir.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Counts the folder's direct entries, files and folders alike, by walking from the first to the
// default-constructed end iterator. A result of 1 therefore means that ZARN.IDX stands alone, with
// no temporary beside it.
std::size_t entriesIn(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

// Runs one whole replacement. A RunError from the constructor, the writes or commit() passes on to
// the caller; on that way out the destructor of the replacement disposes of the uncommitted
// temporary.
void replace(const std::string& path, long number) {
  FileReplacement replacement(systemFileSystem(), kCurrentFolder, path);
  replacement.file().writeNumber(number);
  replacement.file().writeLineEnd();
  replacement.commit();
}

TEST(FileReplaceWin32Test, ReplacesTheFileWholeAndLeavesNothingBeside) {
  TempDir dir;
  writeFile(dir.file("ZARN.IDX"), " 345 \r\n");
  replace(dir.file("ZARN.IDX"), 400);
  // writeNumber puts a blank on each side of the number and writeLineEnd adds CR LF, so 400
  // becomes " 400 \r\n".
  EXPECT_EQ(readFile(dir.file("ZARN.IDX")), " 400 \r\n");
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(FileReplaceWin32Test, TheTemporaryIsLockedAndGoesWithoutACommit) {
  TempDir dir;
  writeFile(dir.file("ZARN.IDX"), " 1 \r\n");
  {
    FileReplacement replacement(systemFileSystem(), kCurrentFolder, dir.file("ZARN.IDX"));
    EXPECT_TRUE(isTemporaryNameFor("ZARN.IDX", replacement.temporaryName())) << replacement.temporaryName();
    FileHandle other;
    ASSERT_FALSE(systemFileSystem().open(kCurrentFolder, dir.file(replacement.temporaryName()), OpenMode::ReadOnly, other));
    EXPECT_TRUE(isLockHeld(systemFileSystem().lockExclusive(other)));
    systemFileSystem().close(other);
  }
  EXPECT_EQ(entriesIn(dir.path()), 1u);
  EXPECT_EQ(readFile(dir.file("ZARN.IDX")), " 1 \r\n");
}

TEST(FileReplaceWin32Test, StaleTemporaryGoesOneLockedThroughAnotherHandleStays) {
  TempDir dir;
  writeFile(dir.file("ZARN.IDX"), " 1 \r\n");
  const std::string stale = dir.file(temporaryNameFor("ZARN.IDX", 0xdead));
  const std::string live = dir.file(temporaryNameFor("ZARN.IDX", 0xbeef));
  const std::string unrelated = dir.file("ZARN.IDX.4711.tmp");
  // Unlocked but made a minute ago: perhaps a live run's on another host.
  const std::string young = dir.file(temporaryNameFor("ZARN.IDX", 0xabc));
  for (const std::string& name : {stale, live, unrelated, young}) writeFile(name, " 9 \r\n");
  for (const std::string& name : {stale, live}) fs::last_write_time(name, fs::file_time_type::clock::now() - std::chrono::hours(25));
  fs::last_write_time(young, fs::file_time_type::clock::now() - std::chrono::minutes(1));
  // Locks on Windows belong to a handle: this one stands for another run.
  FileHandle held;
  ASSERT_FALSE(systemFileSystem().open(kCurrentFolder, live, OpenMode::ReadOnly, held));
  ASSERT_FALSE(systemFileSystem().lockExclusive(held));
  replace(dir.file("ZARN.IDX"), 2);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(unrelated));
  systemFileSystem().close(held);
  EXPECT_EQ(readFile(dir.file("ZARN.IDX")), " 2 \r\n");
}

TEST(FileReplaceWin32Test, AttributesOfTheOldFileGoOntoTheNewOne) {
  TempDir dir;
  writeFile(dir.file("ZARN.IDX"), " 1 \r\n");
  const fs::path old = dir.file("ZARN.IDX");
  // Windows commonly sets the archive attribute on new files by itself, so the hidden one is the
  // stronger proof that attributes were carried over.
  ASSERT_TRUE(SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  replace(dir.file("ZARN.IDX"), 2);
  const DWORD attributes = GetFileAttributesW(fs::path(dir.file("ZARN.IDX")).c_str());
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(readFile(dir.file("ZARN.IDX")), " 2 \r\n");
}

TEST(FileReplaceWin32Test, AReadOnlyFileIsRefusedBeforeATemporaryIsMade) {
  TempDir dir;
  writeFile(dir.file("ZARN.IDX"), " 1 \r\n");
  const fs::path old = dir.file("ZARN.IDX");
  ASSERT_TRUE(SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_READONLY));
  try {
    // The refusal has to come from the constructor, before anything is written or committed.
    FileReplacement replacement(systemFileSystem(), kCurrentFolder, dir.file("ZARN.IDX"));
    ADD_FAILURE() << "a read-only ZARN.IDX was accepted";
  } catch (const RunError& error) {
    // The error names the file without its folder, although the full path was passed in.
    EXPECT_EQ(error.subject(), "ZARN.IDX");
    EXPECT_NE(error.reason().find("read-only"), std::string::npos) << error.reason();
  }
  EXPECT_EQ(entriesIn(dir.path()), 1u);
  EXPECT_EQ(readFile(dir.file("ZARN.IDX")), " 1 \r\n");
  // DeleteFileW refuses a read-only file, so the attribute is cleared before the folder goes.
  ASSERT_TRUE(SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_NORMAL));
}

/// The attributes that stand in for the mode leave read-only out: a
/// temporary made read-only could neither replace the file nor be removed.
TEST(FileReplaceWin32Test, TheReadOnlyAttributeIsNoPartOfTheMode) {
  TempDir dir;
  writeFile(dir.file("ZARN.IDX"), " 1 \r\n");
  const fs::path old = dir.file("ZARN.IDX");
  ASSERT_TRUE(SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  FileSystem& files = systemFileSystem();
  FileStatus status;
  ASSERT_FALSE(files.statusOfName(kCurrentFolder, dir.file("ZARN.IDX"), status));
  EXPECT_TRUE(status.readOnly);
  EXPECT_EQ(status.mode & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_NE(status.mode & FILE_ATTRIBUTE_HIDDEN, 0u);
  FileHandle made;
  ASSERT_FALSE(files.open(kCurrentFolder, dir.file("NEW.IDX"), OpenMode::CreateNew, made));
  EXPECT_FALSE(files.setMode(made, status.mode));
  files.close(made);
  const DWORD attributes = GetFileAttributesW(fs::path(dir.file("NEW.IDX")).c_str());
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_FALSE(attributes & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(files.remove(kCurrentFolder, dir.file("NEW.IDX"))) << "a file that can be removed";
  ASSERT_TRUE(SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_NORMAL));
}

/// Another program (an indexer, a virus scanner) has ZARN.IDX open without
/// sharing its deletion for a moment: the rename is refused, made again, and
/// goes through once the file is closed.
TEST(FileReplaceWin32Test, ARenameRefusedWhileAnotherProgramHoldsTheFileIsMadeAgain) {
  TempDir dir;
  writeFile(dir.file("ZARN.IDX"), " 1 \r\n");
  writeFile(dir.file("PROBE.TMP"), "x");
  const fs::path old = dir.file("ZARN.IDX");
  // Sharing only reading leaves out FILE_SHARE_DELETE, which a rename over the open file would
  // need.
  HANDLE held = CreateFileW(old.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The system refuses a rename over a file held so: the case is real here.
  const fs::path probe = dir.file("PROBE.TMP");
  ASSERT_FALSE(MoveFileExW(probe.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING));
  // Fetched at once, before another system call can overwrite it.
  const DWORD refusal = GetLastError();
  EXPECT_TRUE(refusal == ERROR_ACCESS_DENIED || refusal == ERROR_SHARING_VIOLATION) << refusal;
  // Removed so that the count at the end sees only ZARN.IDX.
  fs::remove(probe);
  // Renames are made again every 50 ms for at most 2 s, so a hold of 300 ms costs about six pauses
  // and ends well within the limit.
  std::thread holder([&] {
    Sleep(300);
    CloseHandle(held);
  });
  replace(dir.file("ZARN.IDX"), 2);
  // The thread uses the local handle by reference, so it must end before this function does.
  holder.join();
  EXPECT_EQ(readFile(dir.file("ZARN.IDX")), " 2 \r\n");
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

/// Held past the time the rename is made again for (2 s, every 50 ms): the
/// run fails with the system's reason, ZARN.IDX stays as it was, and the
/// temporary is removed.
TEST(FileReplaceWin32Test, ARenameRefusedForGoodLeavesNoTemporary) {
  TempDir dir;
  writeFile(dir.file("ZARN.IDX"), " 1 \r\n");
  const fs::path old = dir.file("ZARN.IDX");
  HANDLE held = CreateFileW(old.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto began = std::chrono::steady_clock::now();
  try {
    replace(dir.file("ZARN.IDX"), 2);
    ADD_FAILURE() << "a rename over a file held without sharing its deletion went through";
  } catch (const RunError& error) {
    // The file held is named, and what holds it.
    EXPECT_EQ(error.subject(), "ZARN.IDX");
    EXPECT_NE(error.reason().find("another program holds it open"), std::string::npos) << error.reason();
  }
  // The pauses between the tries alone come to 2 s.
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(2000));
  CloseHandle(held);
  EXPECT_EQ(readFile(dir.file("ZARN.IDX")), " 1 \r\n");
  EXPECT_EQ(entriesIn(dir.path()), 1u) << "a temporary left";
}

/// A rename that fails for another reason is made once: no pause.
TEST(FileReplaceWin32Test, ARenameFailingOtherwiseIsNotMadeAgain) {
  TempDir dir;
  FileHandle folder;
  std::string leaf;
  ASSERT_FALSE(systemFileSystem().openFolderOf(kCurrentFolder, dir.file("ZARN.IDX"), folder, leaf));
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(systemFileSystem().rename(folder, "MISSING.TMP", "ZARN.IDX"), std::errc::no_such_file_or_directory);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1000));
  systemFileSystem().close(folder);
}

/// The folder of a plain or missing name is the name's own, the leaf the name.
TEST(FileReplaceWin32Test, TheFolderOfAPlainOrMissingNameIsItsOwn) {
  TempDir dir;
  writeFile(dir.file("ZARN.IDX"), " 1 \r\n");
  FileSystem& files = systemFileSystem();
  for (const char* name : {"ZARN.IDX", "missing"}) {
    FileHandle folder;
    std::string leaf;
    ASSERT_FALSE(files.openFolderOf(kCurrentFolder, dir.file(name), folder, leaf)) << name;
    EXPECT_EQ(leaf, name);
    FileStatus held, own;
    ASSERT_FALSE(files.statusOfFile(folder, held));
    ASSERT_FALSE(files.statusOfName(kCurrentFolder, dir.path().string(), own));
    EXPECT_TRUE(held.sameFileAs(own)) << name;
    files.close(folder);
  }
}

}  // namespace
}  // namespace zarn
