// The reason line of each trap, in the POSIX system's words. (On Windows
// the file system matches names in any case itself, and the system words
// its errors otherwise.)
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "driver/run_driver.h"
#include "support/run_driver_fixture.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Each row spoils one thing in an otherwise good board, so the line can name only that file. The
// screen shows the same message for all of them, and the reason line alone tells them apart.
TEST_F(RunDriverTest, EachTrapGivesOneLineWithTheFileAndTheReason) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> spoil;
    std::string reason;
  };
  const Case cases[] = {
      {"AreaListMissing", [](const fs::path& d) { fs::remove(d / "ZARN.DAT"); },
       "zarn: ZARN.DAT: No such file or directory\n"},
      {"ProgressFileMissing", [](const fs::path& d) { fs::remove(d / "ZARN.IDX"); },
       "zarn: ZARN.IDX: No such file or directory\n"},
      {"HeadersAreAFolder",
       [](const fs::path& d) {
         // The name exists but can't be opened as a file of records, so the reason differs from
         // that of a missing file.
         fs::remove(d / "MSGHDR.BBS");
         fs::create_directory(d / "MSGHDR.BBS");
       },
       "zarn: MSGHDR.BBS: Is a directory\n"},
      {"UserFileTwiceInOtherCases",
       [](const fs::path& d) {
         // Neither name is spelled exactly USERS.BBS, so nothing decides between the two, and the
         // run stops instead of picking one. This needs a file system that tells letter cases
         // apart.
         fs::rename(d / "USERS.BBS", d / "users.bbs");
         testing::writeFile((d / "Users.Bbs").string(), "");
       },
       "zarn: USERS.BBS: more than one file has this name in other letter cases\n"},
      {"BoardNumberOutOfRange", [](const fs::path& d) { testing::writeFile((d / "ZARN.DAT").string(), "1,99999\r\n"); },
       "zarn: ZARN.DAT: number out of range\n"},
      {"ProgressNumberOutOfRange", [](const fs::path& d) { testing::writeFile((d / "ZARN.IDX").string(), "-40000"); },
       "zarn: ZARN.IDX: number out of range\n"},
      {"ProgressFileEmpty", [](const fs::path& d) { testing::writeFile((d / "ZARN.IDX").string(), "  "); },
       "zarn: ZARN.IDX: no number in the file\n"},
  };
  for (const Case& c : cases) {
    // The folder is made anew because a row can leave a directory or a renamed file behind, which
    // writing the board again wouldn't clear away.
    fs::remove_all(dir_.path());
    fs::create_directory(dir_.path());
    testing::writeBoard(dir_.path().string(), typicalBoard());
    c.spoil(dir_.path());
    // The snapshot is taken after the spoiling, so it holds the damage and shows only what the run
    // itself does.
    const auto before = files();
    reasons_.clear();
    EXPECT_EQ(run("a1"), ExitFailure) << c.label;
    EXPECT_EQ(line(1), "ZARN: Can't find essential file!") << c.label;
    EXPECT_EQ(reasons_, std::vector<std::string>{c.reason}) << c.label;
    EXPECT_EQ(files(), before) << c.label << ": nothing created or changed";
  }
}

}  // namespace
}  // namespace zarn
