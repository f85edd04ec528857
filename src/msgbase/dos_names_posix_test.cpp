/*
 * Runs the name look-up on a real temporary folder with lower-case, mixed-case, doubled and
 * dangling names.
 */
#include "msgbase/dos_names.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/run_error.h"
#include "support/temp_dir.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

TEST(DosNamesPosixTest, FindsTheFolderEntryOrKeepsTheUpperCaseName) {
  testing::TempDir dir;
  testing::writeFile(dir.file("msghdr.bbs"), "h");
  testing::writeFile(dir.file("Zarn.Idx"), "0");
  // Needs a case-sensitive file system: there this and USERS.BBS are two files.
  testing::writeFile(dir.file("users.bbs"), "u");
  testing::writeFile(dir.file("USERS.BBS"), "U");
  fs::create_symlink("nowhere", dir.path() / "MSGIDX.BBS");  // there, though it leads nowhere
  testing::writeFile(dir.file("zarn.dat"), "1");
  testing::writeFile(dir.file("ZARN.dat"), "2");
  testing::ScopedChdir here(dir.path());
  EXPECT_EQ(dosName(systemFileSystem(), "MSGHDR.BBS"), "msghdr.bbs");
  EXPECT_EQ(dosName(systemFileSystem(), "ZARN.IDX"), "Zarn.Idx");
  EXPECT_EQ(dosName(systemFileSystem(), "USERS.BBS"), "USERS.BBS");
  EXPECT_EQ(dosName(systemFileSystem(), "MSGIDX.BBS"), "MSGIDX.BBS");
  EXPECT_EQ(dosName(systemFileSystem(), "MSGINFO.BBS"), "MSGINFO.BBS");
  // Both zarn.dat and ZARN.dat match when case is ignored and neither is exact, so the count
  // reaches 2 and the look-up throws.
  EXPECT_THROW(dosName(systemFileSystem(), "ZARN.DAT"), RunError);
}

}  // namespace
}  // namespace zarn
