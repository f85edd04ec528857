// The replacement of a file on real Windows files: the rename over the old
// file, locks held through other handles, the attributes, links.
#include "msgbase/file_replace.h"

#include <windows.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "base/run_error.h"
#include "msgbase/path_win32.h"
#include "support/temp_dir.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

std::size_t entriesIn(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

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
  EXPECT_EQ(readFile(dir.file("ZARN.IDX")), " 400 \r\n");
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(FileReplaceWin32Test, TheTemporaryIsLockedAndGoesWithoutACommit) {
  TempDir dir;
  writeFile(dir.file("ZARN.IDX"), " 1 \r\n");
  {
    FileReplacement replacement(systemFileSystem(), kCurrentFolder, dir.file("ZARN.IDX"));
    EXPECT_TRUE(isTemporaryNameFor("ZARN.IDX", replacement.temporaryName())) << replacement.temporaryName();
    const FileHandle other = systemFileSystem().open(kCurrentFolder, dir.file(replacement.temporaryName()),
                                                     OpenMode::ReadOnly);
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
  for (const std::string& name : {stale, live, unrelated}) writeFile(name, " 9 \r\n");
  // Locks on Windows belong to a handle: this one stands for another run.
  const FileHandle held = systemFileSystem().open(kCurrentFolder, live, OpenMode::ReadOnly);
  ASSERT_FALSE(systemFileSystem().lockExclusive(held));
  replace(dir.file("ZARN.IDX"), 2);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(unrelated));
  systemFileSystem().close(held);
  EXPECT_EQ(readFile(dir.file("ZARN.IDX")), " 2 \r\n");
}

TEST(FileReplaceWin32Test, AttributesOfTheOldFileGoOntoTheNewOne) {
  TempDir dir;
  writeFile(dir.file("ZARN.IDX"), " 1 \r\n");
  const fs::path old = dir.file("ZARN.IDX");
  ASSERT_TRUE(SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  replace(dir.file("ZARN.IDX"), 2);
  const DWORD attributes = GetFileAttributesW(fs::path(dir.file("ZARN.IDX")).c_str());
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(readFile(dir.file("ZARN.IDX")), " 2 \r\n");
}

TEST(FileReplaceWin32Test, FinalPathOfAPlainOrMissingNameIsTheName) {
  TempDir dir;
  writeFile(dir.file("ZARN.IDX"), " 1 \r\n");
  EXPECT_EQ(finalPathOf(dir.file("ZARN.IDX")), dir.file("ZARN.IDX"));
  EXPECT_EQ(finalPathOf(dir.file("missing")), dir.file("missing"));
}

}  // namespace
}  // namespace zarn
