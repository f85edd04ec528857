// What every FileSystem does, run on the operating system's files (in a
// temporary folder) and on the in-memory fake alike, so that tests through
// the fake stand for runs on a real disk.
#include "msgbase/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/file_system_fake.h"
#include "support/temp_dir.h"

namespace zarn {
namespace {

// The parameter picks the implementation: true for the operating system, false for the fake. Tests
// reach it only through files_ and name files relative to folder_, so one body runs unchanged on
// both. Handles from open() are collected in opened_ and closed at the end.
class FileSystemContractTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    files_ = GetParam() ? &systemFileSystem() : &fake_;
    // The folder of a name in it: the temporary folder, or the fake's one.
    const std::string inside = GetParam() ? dir_.file("ANY") : "ANY";
    std::string leaf;
    // "ANY" does not exist: finding the folder of a name must work before the file is made, and
    // the name comes back as the leaf.
    ASSERT_FALSE(files_->openFolderOf(kCurrentFolder, inside, folder_, leaf));
    EXPECT_EQ(leaf, "ANY");
  }
  // Closes what a test left open, without checking results. Handles that a test closed itself must
  // be gone from opened_ by now.
  void TearDown() override {
    for (const FileHandle handle : opened_) files_->close(handle);
    files_->close(folder_);
  }

  // The fixture keeps the handle for closing, so a test that closes it directly must also take it
  // out of opened_.
  FileHandle open(const std::string& name, OpenMode mode) {
    FileHandle file;
    EXPECT_FALSE(files_->open(folder_, name, mode, file)) << name;
    opened_.push_back(file);
    return file;
  }
  // Unlike TearDown this checks each close, and it empties the list so that nothing is closed
  // twice.
  void closeAll() {
    for (const FileHandle handle : opened_) EXPECT_FALSE(files_->close(handle));
    opened_.clear();
  }
  /// A file's bytes, read through a handle of its own.
  std::string contents(const std::string& name) {
    FileHandle file;
    // An error code converts to true when set. The text returned then matches no contents a test
    // expects, so the comparison fails visibly.
    if (files_->open(folder_, name, OpenMode::ReadOnly, file)) return "(cannot open)";
    // Reads at most 4096 bytes, so a longer file would come back cut off.
    std::string bytes(4096, '\0');
    const IoResult result = files_->readAt(file, 0, bytes.data(), bytes.size());
    files_->close(file);
    EXPECT_FALSE(result.error);
    bytes.resize(result.count);
    return bytes;
  }
  std::vector<std::string> names() {
    std::vector<std::string> all;
    EXPECT_FALSE(files_->list(folder_, all));
    // Sorted because a folder is listed in no promised order.
    std::sort(all.begin(), all.end());
    return all;
  }

  testing::TempDir dir_;
  FakeFileSystem fake_;
  FileSystem* files_ = nullptr;
  FileHandle folder_ = kNoFile;
  std::vector<FileHandle> opened_;
};

TEST_P(FileSystemContractTest, OpenModesCreateEmptyAndRefuse) {
  FileHandle none;
  // Comparing with std::errc tests the portable meaning of the error, so the two implementations
  // need not share an error category.
  EXPECT_EQ(files_->open(folder_, "ZARN.IDX", OpenMode::ReadOnly, none), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(names().empty());
  open("USERS.BBS", OpenMode::ReadWriteCreate);
  EXPECT_EQ(names(), std::vector<std::string>{"USERS.BBS"});
  EXPECT_EQ(contents("USERS.BBS"), "");
  const FileHandle idx = open("ZARN.IDX", OpenMode::ReadWriteCreate);
  ASSERT_EQ(files_->writeAt(idx, 0, " 12 \r\n", 6).count, 6u);
  EXPECT_EQ(files_->open(folder_, "ZARN.IDX", OpenMode::CreateNew, none), std::errc::file_exists);
  EXPECT_EQ(contents("ZARN.IDX"), " 12 \r\n");
  const FileHandle reading = open("ZARN.IDX", OpenMode::ReadCreate);  // an existing file stays as it is
  EXPECT_EQ(contents("ZARN.IDX"), " 12 \r\n");
  // ReadCreate may make the file but gives no right to write to it.
  EXPECT_TRUE(files_->writeAt(reading, 0, "x", 1).error);
  open("ZARN.DAT", OpenMode::ReadCreate);
  EXPECT_EQ(contents("ZARN.DAT"), "");
  const FileHandle made = open("ZARN.NEW", OpenMode::CreateNew);
  char byte;
  EXPECT_TRUE(files_->readAt(made, 0, &byte, 1).error) << "made for writing only";
}

TEST_P(FileSystemContractTest, TransfersAreShortOnlyAtTheEnd) {
  const FileHandle file = open("MSGHDR.BBS", OpenMode::ReadWriteCreate);
  // Three bytes at offset 4 make a file of 4 + 3 = 7 bytes.
  ASSERT_EQ(files_->writeAt(file, 4, "xyz", 3).count, 3u);  // the gap reads as zero bytes
  char bytes[16] = {};
  IoResult result = files_->readAt(file, 0, bytes, sizeof bytes);
  EXPECT_FALSE(result.error);
  // The length is given because the text starts with zero bytes; without it the string would end
  // at the first one and be empty.
  EXPECT_EQ(std::string(bytes, result.count), std::string("\0\0\0\0xyz", 7));
  // Offset 7 is exactly the end: a count of 0 without an error is how the end is reported.
  result = files_->readAt(file, 7, bytes, 4);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.count, 0u);
  EXPECT_EQ(files_->readAt(file, 1000, bytes, 4).count, 0u);

  const FileHandle reading = open("MSGHDR.BBS", OpenMode::ReadOnly);
  // Five bytes are asked for at offset 5 of 7, so only the last two arrive.
  EXPECT_EQ(files_->readAt(reading, 5, bytes, 5).count, 2u);
  EXPECT_EQ(std::string(bytes, 2), "yz");
  EXPECT_TRUE(files_->writeAt(reading, 0, "a", 1).error);  // open for reading only

  EXPECT_FALSE(files_->syncData(file));
  EXPECT_FALSE(files_->syncAll(file));
  FileStatus status;
  ASSERT_FALSE(files_->statusOfFile(file, status));
  EXPECT_EQ(status.type, FileType::Regular);
  EXPECT_EQ(status.size, 7u);
}

// Walks through a save in order: write a temporary file, give it the old file's mode, sync it,
// rename it over the old name, then sync the folder so that the rename itself is on disk.
TEST_P(FileSystemContractTest, NamesAreCreatedRenamedAndRemovedInTheFolder) {
  const FileHandle old = open("ZARN.IDX", OpenMode::ReadWriteCreate);
  ASSERT_EQ(files_->writeAt(old, 0, " 1 \r\n", 5).count, 5u);
  const FileHandle temporary = open("ZARN.IDX.x.tmp", OpenMode::CreateNew);
  ASSERT_EQ(files_->writeAt(temporary, 0, " 2 \r\n", 5).count, 5u);
  FileStatus kept;
  ASSERT_FALSE(files_->statusOfFile(old, kept));
  EXPECT_FALSE(files_->setMode(temporary, kept.mode));
  EXPECT_FALSE(files_->syncAll(temporary));

  FileStatus open, named;
  ASSERT_FALSE(files_->statusOfFile(temporary, open));
  ASSERT_FALSE(files_->statusOfName(folder_, "ZARN.IDX.x.tmp", named));
  // A handle and a name must report the same identity for one file, and a different one for its
  // neighbour.
  EXPECT_TRUE(open.sameFileAs(named));
  ASSERT_FALSE(files_->statusOfName(folder_, "ZARN.IDX", named));
  EXPECT_FALSE(open.sameFileAs(named));
  EXPECT_EQ(files_->statusOfName(folder_, "nothing", named), std::errc::no_such_file_or_directory);
  EXPECT_EQ(names(), (std::vector<std::string>{"ZARN.IDX", "ZARN.IDX.x.tmp"}));

  closeAll();
  EXPECT_FALSE(files_->rename(folder_, "ZARN.IDX.x.tmp", "ZARN.IDX"));
  EXPECT_FALSE(files_->syncFolder(folder_));
  EXPECT_EQ(names(), std::vector<std::string>{"ZARN.IDX"});
  EXPECT_EQ(contents("ZARN.IDX"), " 2 \r\n");
  // The first rename used up the temporary name, so repeating it must fail; the second remove
  // below fails for the same reason.
  EXPECT_TRUE(files_->rename(folder_, "ZARN.IDX.x.tmp", "ZARN.IDX"));
  EXPECT_FALSE(files_->remove(folder_, "ZARN.IDX"));
  EXPECT_TRUE(files_->remove(folder_, "ZARN.IDX"));
  EXPECT_TRUE(names().empty());
}

// Both handles belong to one process, so the lock has to be tied to the open file. A lock owned by
// the process would let the second handle in.
TEST_P(FileSystemContractTest, AnExclusiveLockKeepsOutEveryOtherHandleUntilClosed) {
  const FileHandle first = open("ZARN.IDX.a.tmp", OpenMode::ReadWriteCreate);
  const FileHandle second = open("ZARN.IDX.a.tmp", OpenMode::ReadWriteCreate);
  EXPECT_FALSE(files_->lockExclusive(first));
  EXPECT_TRUE(isLockHeld(files_->lockExclusive(second)));
  EXPECT_FALSE(files_->close(first));
  // first was opened first and so is the front element. Left in the list, it would be closed again
  // in TearDown, when its number might already stand for another file.
  opened_.erase(opened_.begin());
  EXPECT_FALSE(files_->lockExclusive(second));
}

INSTANTIATE_TEST_SUITE_P(Implementations, FileSystemContractTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "System" : "Fake"; });

}  // namespace
}  // namespace zarn
