/*
 * Puts dosName on a fake file system whose files hold nothing or one letter, so the result depends
 * on the names in the folder alone. The first two tests settle which entry is chosen and when the
 * choice is refused. The third counts the fake's List calls to show that an exact match skips the
 * listing. The last two put faults into the same calls: a refused listing falls back to the
 * upper-case name, while an interrupted call is repeated and leaves the answer unchanged.
 */
#include "msgbase/dos_names.h"

#include <gtest/gtest.h>

#include "base/run_error.h"
#include "support/file_system_fake.h"

namespace zarn {
namespace {

TEST(DosNamesTest, OneEntryMatchingIgnoringAsciiCaseIsTheFile) {
  struct Case {
    std::vector<std::string> entries;
    std::string name;
  };
  const Case cases[] = {
      {{}, "USERS.BBS"},                                   // missing: created under the upper-case name
      {{"USERS.BBS", "MSGHDR.BBS"}, "USERS.BBS"},
      {{"msghdr.bbs", "users.bbs"}, "users.bbs"},
      {{"Users.Bbs", "zarn.dat"}, "Users.Bbs"},
      {{"uSERS.bBS"}, "uSERS.bBS"},
      {{"USERS.BBS", "users.bbs"}, "USERS.BBS"},           // the upper-case name wins
      {{"users.bbs.bak", "xusers.bbs", "users.bb"}, "USERS.BBS"},
      {{"\x95sers.bbs"}, "USERS.BBS"},                     // only a-z fold
  };
  for (const Case& c : cases) {
    // Made anew for each row: entries left from an earlier row would add matches to this one.
    FakeFileSystem files;
    for (const std::string& entry : c.entries) files.putFile(entry, "");
    EXPECT_EQ(dosName(files, "USERS.BBS"), c.name) << c.name;
  }
}

TEST(DosNamesTest, SeveralMatchesAreAFailureNamingTheFile) {
  // Neither set holds USERS.BBS itself, as that exact name would win without a failure.
  for (const std::vector<std::string>& entries :
       {std::vector<std::string>{"users.bbs", "Users.Bbs"}, std::vector<std::string>{"x", "USERS.bbs", "users.BBS"}}) {
    FakeFileSystem files;
    for (const std::string& entry : entries) files.putFile(entry, "");
    try {
      dosName(files, "USERS.BBS");
      ADD_FAILURE() << "no failure for " << entries[0];
    } catch (const RunError& e) {
      EXPECT_EQ(e.subject(), "USERS.BBS");
      EXPECT_EQ(e.reason(), "more than one file has this name in other letter cases");
    }
  }
}

TEST(DosNamesTest, TheFolderIsListedOnlyWhenTheNameIsNotThere) {
  using Call = FakeFileSystem::Call;
  FakeFileSystem files;
  files.putFile("USERS.BBS", "U");
  files.putFile("users.bbs", "u");
  files.putFile("msghdr.bbs", "h");
  EXPECT_EQ(dosName(files, "USERS.BBS"), "USERS.BBS");
  EXPECT_EQ(files.calls(Call::List, "*"), 0);
  EXPECT_EQ(dosName(files, "MSGHDR.BBS"), "msghdr.bbs");
  EXPECT_EQ(dosName(files, "MSGIDX.BBS"), "MSGIDX.BBS");
  // One listing each for MSGHDR.BBS and MSGIDX.BBS; USERS.BBS added none, although users.bbs
  // matches it too.
  EXPECT_EQ(files.calls(Call::List, "*"), 2);
}

TEST(DosNamesTest, AFolderThatCannotBeListedKeepsTheName) {
  FakeFileSystem files;
  files.putFile("msghdr.bbs", "h");
  files.failCall(FakeFileSystem::Call::List, "*", 1, std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(dosName(files, "MSGHDR.BBS"), "MSGHDR.BBS");
  EXPECT_EQ(files.faultsTaken(), 1);
}

TEST(DosNamesTest, AnInterruptedLookUpOrListingIsMadeAgain) {
  using Call = FakeFileSystem::Call;
  FakeFileSystem files;
  files.putFile("USERS.BBS", "U");
  files.putFile("msghdr.bbs", "h");
  files.interruptCall(Call::StatusOfName, "USERS.BBS", 1, 2);
  EXPECT_EQ(dosName(files, "USERS.BBS"), "USERS.BBS");
  EXPECT_EQ(files.calls(Call::List, "*"), 0);  // found on the third look, not taken for missing
  files.interruptCall(Call::List, "*", 1, 2);
  EXPECT_EQ(dosName(files, "MSGHDR.BBS"), "msghdr.bbs");
  // Two interrupted look-ups and two interrupted listings.
  EXPECT_EQ(files.faultsTaken(), 4);
}

}  // namespace
}  // namespace zarn
