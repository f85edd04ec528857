// Boards whose files carry lower-case or mixed-case names, as they come out
// of archives and DOS emulators' folders: the run, its copy, the files it
// leaves and ZARN.IDX are those of the same board under upper-case names,
// and the folder gains no upper-case twins. Two names that match one file
// end the run in the trap.
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "runs/run_support.h"
#include "support/temp_dir.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

struct NamesCase {
  const char* label;
  std::map<std::string, std::string> names;  // upper-case name -> name on disk; "" removes the file
};

std::ostream& operator<<(std::ostream& out, const NamesCase& c) { return out << c.label; }

/// The typical board with its files renamed (or removed) as the case says.
void writeNamedBoard(const fs::path& dir, const std::map<std::string, std::string>& names) {
  writeBoard(dir.string(), typicalBoard());
  for (const auto& [upper, name] : names) {
    if (name.empty())
      fs::remove(dir / upper);
    else
      fs::rename(dir / upper, dir / name);
  }
}

/// A snapshot with each file under the name it has on the other board.
DirectorySnapshot renamed(const DirectorySnapshot& files, const std::map<std::string, std::string>& names) {
  DirectorySnapshot result;
  for (const auto& [name, bytes] : files) {
    const auto other = names.find(name);
    result[other != names.end() && !other->second.empty() ? other->second : name] = bytes;
  }
  return result;
}

class DosNamesE2eTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(DosNamesE2eTest, SameRunAsUnderUpperCaseNames) {
  const NamesCase& c = GetParam();
  std::map<std::string, std::string> removedOnly;
  for (const auto& [upper, name] : c.names)
    if (name.empty()) removedOnly[upper] = "";
  TempDir upperBoard;
  TempDir namedBoard;
  writeNamedBoard(upperBoard.path(), removedOnly);
  writeNamedBoard(namedBoard.path(), c.names);

  const DetachedRun expected = runCapturing(upperBoard.path(), {"a1"});
  const DetachedRun run = runCapturing(namedBoard.path(), {"a1"});
  ASSERT_EQ(expected.status, 0);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, expected.out);
  // A removed file is made under its upper-case name, and its warning names it so.
  EXPECT_EQ(run.err, expected.err);
  for (const auto& [upper, name] : removedOnly)
    EXPECT_NE(expected.err.find("zarn: " + upper + ": warning: "), std::string::npos) << expected.err;
  EXPECT_TRUE(renamed(snapshot(upperBoard.path()), c.names) == snapshot(namedBoard.path()))
      << "the files differ from those of the upper-case board, or a file appeared";
  // The upper-case board's run did mark and save: the comparison means something.
  EXPECT_EQ(snapshot(upperBoard.path()).at("ZARN.IDX"), kTypicalSaved);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DosNamesE2eTest,
    ::testing::Values(
        NamesCase{"LowerCase",
                  {{"USERS.BBS", "users.bbs"}, {"MSGHDR.BBS", "msghdr.bbs"}, {"MSGIDX.BBS", "msgidx.bbs"},
                   {"MSGINFO.BBS", "msginfo.bbs"}, {"ZARN.DAT", "zarn.dat"}, {"ZARN.IDX", "zarn.idx"}}},
        NamesCase{"MixedCase",
                  {{"USERS.BBS", "Users.Bbs"}, {"MSGHDR.BBS", "MsgHdr.BBS"}, {"MSGIDX.BBS", "msgidx.BBS"},
                   {"MSGINFO.BBS", "MSGINFO.bbs"}, {"ZARN.DAT", "Zarn.Dat"}, {"ZARN.IDX", "zARN.iDX"}}},
        // A record file that is missing is created under the upper-case name.
        NamesCase{"LowerCaseWithoutMessageBaseInfo",
                  {{"USERS.BBS", "users.bbs"}, {"MSGHDR.BBS", "msghdr.bbs"}, {"MSGIDX.BBS", "msgidx.bbs"},
                   {"MSGINFO.BBS", ""}, {"ZARN.DAT", "zarn.dat"}, {"ZARN.IDX", "zarn.idx"}}}),
    [](const ::testing::TestParamInfo<NamesCase>& info) { return std::string(info.param.label); });

TEST(DosNamesE2eTest, TwoFilesForOneNameEndInTheTrapAndChangeNothing) {
  for (const char* twin : {"Zarn.Idx", "msghdr.BBS"}) {
    SCOPED_TRACE(twin);
    TempDir dir;
    writeNamedBoard(dir.path(), {{"ZARN.IDX", "zarn.idx"}, {"MSGHDR.BBS", "msghdr.bbs"}});
    writeFile(dir.file(twin), " 1 \r\n");
    const DirectorySnapshot before = snapshot(dir.path());
    const DetachedRun run = runCapturing(dir.path(), {"a1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "ZARN: Can't find essential file!\n");
    const std::string upper = std::string(twin) == "Zarn.Idx" ? "ZARN.IDX" : "MSGHDR.BBS";
    EXPECT_EQ(run.err, "zarn: " + upper + ": more than one file has this name in other letter cases\n");
    EXPECT_TRUE(snapshot(dir.path()) == before) << "the board changed";
  }
}

}  // namespace
}  // namespace zarn::testing
