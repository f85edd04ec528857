#include "msgbase/file_replace.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "driver/run_error.h"
#include "support/temp_dir.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

TEST(FileReplaceTest, ResolveLinksFollowsRelativeAndAbsoluteChains) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "a" / "b");
  testing::writeFile(dir.file("a/b/real"), "x");
  fs::create_symlink("b/real", dir.path() / "a" / "hop");         // relative to a/
  fs::create_symlink(dir.path() / "a" / "hop", dir.path() / "top");  // absolute
  EXPECT_EQ(fs::path(resolveLinks(dir.file("top"))), dir.path() / "a" / "b" / "real");
  EXPECT_EQ(resolveLinks(dir.file("a/b/real")), dir.file("a/b/real"));
  EXPECT_EQ(resolveLinks(dir.file("missing")), dir.file("missing"));
}

TEST(FileReplaceTest, ResolveLinksRefusesALoop) {
  testing::TempDir dir;
  fs::create_symlink("two", dir.path() / "one");
  fs::create_symlink("one", dir.path() / "two");
  EXPECT_THROW(resolveLinks(dir.file("one")), RunError);
}

TEST(FileReplaceTest, ReplaceSwapsTheFileWhole) {
  testing::TempDir dir;
  testing::writeFile(dir.file("old"), "old bytes");
  testing::writeFile(dir.file("new"), "new");
  replaceFile(dir.file("new"), dir.file("old"));
  EXPECT_EQ(testing::readFile(dir.file("old")), "new");
  EXPECT_FALSE(fs::exists(dir.file("new")));
  EXPECT_THROW(replaceFile(dir.file("gone"), dir.file("old")), RunError);
  EXPECT_EQ(testing::readFile(dir.file("old")), "new");
}

}  // namespace
}  // namespace zarn
