/*
 * Exercises OsFile on real files in a temporary folder, since the rules under test are the
 * system's own: what an open mode creates or refuses, which names count as plain files, what other
 * handles may do meanwhile, and when handles are given back. Results are checked through readFile
 * and std::filesystem as well as through OsFile, so a mistake in its reads cannot hide one in its
 * writes.
 */
#include "msgbase/os_file.h"

#include <windows.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "base/run_error.h"
#include "support/temp_dir.h"

namespace zarn {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(OsFileWin32Test, PositionedReadsAndWritesTouchOnlyTheirBytes) {
  TempDir dir;
  const std::string path = dir.file("MSGHDR.BBS");
  OsFile file;
  file.open(systemFileSystem(), kCurrentFolder, path, OpenMode::ReadWriteCreate);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);

  file.writeAt(4, "\r\n\x1A\x00x", 5);  // past the end: the gap reads as zero bytes
  // Going back to offset 1 fills part of the gap: the file stays at 4 + 5 = 9 bytes, with zeros
  // left at offsets 0 and 3.
  file.writeAt(1, "ab", 2);
  char bytes[16] = {};
  ASSERT_EQ(file.readAt(0, bytes, sizeof bytes), 9u);  // short at the end
  EXPECT_EQ(std::string(bytes, 9), std::string("\0ab\0\r\n\x1A\0x", 9));
  EXPECT_EQ(file.readAt(9, bytes, 4), 0u);
  // 1 MiB into a 9-byte file is still a count of 0, not a RunError.
  EXPECT_EQ(file.readAt(1u << 20, bytes, 4), 0u);
  EXPECT_EQ(file.close(), std::error_code());
  EXPECT_EQ(readFile(path), std::string("\0ab\0\r\n\x1A\0x", 9));  // binary: nothing translated
}

TEST(OsFileWin32Test, ModesCreateKeepAndRefuseAsTheyShould) {
  TempDir dir;
  const std::string path = dir.file("ZARN.IDX");
  OsFile file;
  EXPECT_THROW(file.open(systemFileSystem(), kCurrentFolder, path, OpenMode::ReadOnly), RunError);
  EXPECT_FALSE(std::filesystem::exists(path));

  writeFile(path, " 345 \r\n");
  file.open(systemFileSystem(), kCurrentFolder, path, OpenMode::ReadOnly);
  char bytes[8] = {};
  EXPECT_EQ(file.readAt(0, bytes, 8), 7u);
  EXPECT_EQ(std::string(bytes, 7), " 345 \r\n");
  EXPECT_EQ(file.readAt(7, bytes, 1), 0u);
  EXPECT_THROW(file.writeAt(0, "x", 1), RunError);  // opened for reading only
  file.close();

  file.open(systemFileSystem(), kCurrentFolder, path, OpenMode::ReadWriteCreate);  // an existing file is kept as it is
  EXPECT_EQ(std::filesystem::file_size(path), 7u);
  // The two writes cover offsets 0 to 4 of the 7 bytes; the old line end at 5 and 6 stays, hence
  // the two line ends expected below.
  file.writeAt(0, " 0 ", 3);
  file.writeAt(3, "\r\n", 2);
  file.sync();
  file.close();
  EXPECT_EQ(readFile(path), " 0 \r\n\r\n");

  FileSystem& files = systemFileSystem();
  FileHandle made;
  // Asked of the file system directly, a refusal comes back as an error code, where OsFile::open
  // throws.
  EXPECT_EQ(files.open(kCurrentFolder, path, OpenMode::CreateNew, made), std::errc::file_exists);
  EXPECT_EQ(readFile(path), " 0 \r\n\r\n");
  ASSERT_FALSE(files.open(kCurrentFolder, dir.file("NEW.TMP"), OpenMode::CreateNew, made));
  file.adopt(files, made, dir.file("NEW.TMP"));
  EXPECT_TRUE(file.isOpen());
}

TEST(OsFileWin32Test, DirectoriesAndDevicesAreNoPlainFiles) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "USERS.BBS");
  OsFile file;
  EXPECT_THROW(file.open(systemFileSystem(), kCurrentFolder, dir.file("USERS.BBS"), OpenMode::ReadWriteCreate), RunError);
  // NUL does open, so the refusal has to come from looking at what was opened.
  EXPECT_THROW(file.open(systemFileSystem(), kCurrentFolder, "NUL", OpenMode::ReadWriteCreate), RunError);
  EXPECT_FALSE(file.isOpen());
  EXPECT_THROW(file.open(systemFileSystem(), kCurrentFolder, dir.file("no such folder\\USERS.BBS"), OpenMode::ReadWriteCreate), RunError);
}

TEST(OsFileWin32Test, OpenFilesAreNotLocked) {
  TempDir dir;
  const std::string path = dir.file("MSGHDR.BBS");
  writeFile(path, "0123456789");
  OsFile ours;
  ours.open(systemFileSystem(), kCurrentFolder, path, OpenMode::ReadWriteCreate);

  // The board software writes the same file meanwhile, through its own handle.
  HANDLE theirs = CreateFileW(std::filesystem::path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(theirs, INVALID_HANDLE_VALUE);
  DWORD count = 0;
  // A new handle's file pointer stands at 0, so this replaces "01", and ours has to see it without
  // reopening.
  ASSERT_TRUE(WriteFile(theirs, "AB", 2, &count, nullptr));
  char bytes[4] = {};
  ASSERT_EQ(ours.readAt(0, bytes, 4), 4u);
  EXPECT_EQ(std::string(bytes, 4), "AB23");
  ours.writeAt(8, "yz", 2);
  CloseHandle(theirs);

  // Renaming a file that ZARN holds open works too.
  std::filesystem::rename(path, dir.file("MOVED.BBS"));
  EXPECT_EQ(ours.close(), std::error_code());
  EXPECT_EQ(readFile(dir.file("MOVED.BBS")), "AB234567yz");
}

// The count covers the whole process, so only the difference between two calls means anything.
DWORD handleCount() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

TEST(OsFileWin32Test, EveryWayOutReleasesTheHandle) {
  TempDir dir;
  const std::string path = dir.file("USERS.BBS");
  const DWORD before = handleCount();
  // One handle leaked per round would add 20 to the count. The objects end with their round,
  // before the count is taken again.
  for (int i = 0; i < 20; ++i) {
    OsFile file;
    file.open(systemFileSystem(), kCurrentFolder, path, OpenMode::ReadWriteCreate);
    file.open(systemFileSystem(), kCurrentFolder, path, OpenMode::ReadOnly);  // reopening drops the first handle
    OsFile moved(std::move(file));
    OsFile assigned;
    assigned.open(systemFileSystem(), kCurrentFolder, path, OpenMode::ReadWriteCreate);
    // assigned already holds a handle of its own, which the move has to close while taking over
    // the other.
    assigned = std::move(moved);
    // The system hands out a handle here, so the refusal itself has to close it.
    EXPECT_THROW(assigned.open(systemFileSystem(), kCurrentFolder, "NUL", OpenMode::ReadWriteCreate), RunError);
    EXPECT_THROW(assigned.open(systemFileSystem(), kCurrentFolder, dir.file("missing"), OpenMode::ReadOnly), RunError);
  }
  EXPECT_EQ(handleCount(), before);
}

}  // namespace
}  // namespace zarn
