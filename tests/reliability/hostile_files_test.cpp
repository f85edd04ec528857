// Broken and hostile board files, each run through the built zarn with a time
// limit: every one has a clear outcome (exit status and what is on disk), and
// none crashes, hangs or draws a sanitizer report. Unreadable files are the
// fault tests' business (io_fault_test): as root, permissions stop nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <regex>

#include "reliability/board_state.h"
#include "reliability/child_process.h"
#include "support/board_fixture.h"
#include "support/temp_dir.h"
#include "support/test_wrapper.h"
#include "support/required_tool.h"

namespace zarn::testing {
namespace {

constexpr std::size_t kHeaderLength = 187;

/// Three users, two with A1; six messages in boards 1 and 2, four of them to mark.
TestBoard smallBoard() {
  TestBoard board;
  board.users = {{.name = "Ann Lee", .flags = {0x01, 0, 0, 0}}, {.name = "Bo Smith"},
                 {.name = "Cy Dunn", .flags = {0x01, 0, 0, 0}}};
  const char* recipients[] = {"Ann Lee", "Bo Smith", "CY DUNN", "ann lee", "Cy Dunn", "Ann Lee"};
  for (int i = 0; i < 6; ++i)
    board.messages.push_back({.number = static_cast<std::int16_t>(11 + i), .board = static_cast<std::uint8_t>(1 + i % 2),
                              .recipient = recipients[i]});
  board.highest = 16;
  board.areas = "1,2";
  return board;
}

class HostileFileTest : public ::testing::Test {
 protected:
  void SetUp() override { writeBoard(dir_.path().string(), smallBoard()); }

  /// Runs zarn in the board directory; the state before is taken first.
  ChildOutcome run(const char* argument = "a1", std::chrono::seconds limit = std::chrono::seconds(30)) {
    before_ = readDirectoryState(dir_.path());
    ChildRun child{.argv = underTestWrapper({ZARN_BINARY, argument}), .directory = dir_.path(),
                   .env = sanitizerEnvironment(), .errorFile = logs_.path() / "stderr", .timeout = allowForWrapper(limit)};
    const ChildOutcome outcome = runChild(child);
    after_ = readDirectoryState(dir_.path());
    EXPECT_FALSE(outcome.timedOut) << "no end within " << allowForWrapper(limit).count() << " s";
    EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.signal;
    const std::string errors = readFile((logs_.path() / "stderr").string());
    EXPECT_FALSE(holdsSanitizerReport(errors)) << errors;
    return outcome;
  }

  std::string file(const char* name) const { return dir_.file(name); }

  TempDir dir_;
  TempDir logs_;
  DirectoryState before_;
  DirectoryState after_;
};

// ---- Something else where a file should be ----

class DirectoryInsteadOfFileTest : public HostileFileTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DirectoryInsteadOfFileTest, EndsThroughTheTrapChangingNothing) {
  std::filesystem::remove(file(GetParam()));
  std::filesystem::create_directory(file(GetParam()));
  const ChildOutcome outcome = run();
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(after_, before_);
}

INSTANTIATE_TEST_SUITE_P(BoardFiles, DirectoryInsteadOfFileTest,
                         ::testing::Values("ZARN.DAT", "USERS.BBS", "MSGHDR.BBS", "MSGIDX.BBS", "ZARN.IDX",
                                           "MSGINFO.BBS"),
                         [](const auto& info) {
                           std::string name = info.param;
                           name.erase(name.find('.'), 1);
                           return name;
                         });

// ---- ZARN.DAT ----

TEST_F(HostileFileTest, AreaListOfThirtyMegabytesIsReadQuickly) {
  // Under memcheck this run took more than 10 minutes; the smaller lists and
  // the megabyte item below go through the same reading code there.
  ZARN_REQUIRE_TOOL(!testWrapperSet(), "a run without ZARN_TEST_WRAPPER (30 MB is a speed check, far too slow under valgrind)");
  std::string areas;
  areas.reserve(31'000'000);
  while (areas.size() < 30'000'000)
    for (int board = 3; board <= 255 && areas.size() < 30'000'000; ++board) areas += std::to_string(board) + ",";
  areas += "1";  // the only board of the list that holds messages, at its very end
  writeFile(file("ZARN.DAT"), areas);
  const auto began = std::chrono::steady_clock::now();
  const ChildOutcome outcome = run("a1", std::chrono::seconds(60));
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(newlyMarked(before_, after_), (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(forbiddenChanges(before_, after_), "");
  std::cout << "30 MB ZARN.DAT: " << seconds << " s\n";
}

TEST_F(HostileFileTest, AreaListItemOfMegabytesWithoutSeparatorReadsAsZeros) {
  // Items end after 255 bytes; 255 digits are no number ZARN reads, so 0.
  writeFile(file("ZARN.DAT"), "2," + std::string(4'000'000, '9'));
  const ChildOutcome outcome = run();
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(newlyMarked(before_, after_), (std::vector<int>{4, 6}));
  EXPECT_EQ(after_.at("ZARN.IDX"), " 16 \r\n");
}

// ---- ZARN.IDX ----

struct ProgressCase {
  const char* label;
  std::string bytes;
  int exitStatus;
  std::vector<int> marks;  ///< headers marked by a pass that is then saved; none: nothing may change
};

class BrokenProgressFileTest : public HostileFileTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(BrokenProgressFileTest, HasItsOutcome) {
  writeFile(file("ZARN.IDX"), GetParam().bytes);
  const ChildOutcome outcome = run();
  EXPECT_EQ(outcome.exitStatus, GetParam().exitStatus);
  EXPECT_EQ(forbiddenChanges(before_, after_), "");
  if (!GetParam().marks.empty()) {
    EXPECT_EQ(newlyMarked(before_, after_), GetParam().marks);
    EXPECT_EQ(after_.at("ZARN.IDX"), " 16 \r\n");
  } else {
    EXPECT_EQ(after_, before_);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Contents, BrokenProgressFileTest,
    ::testing::Values(
        // A NUL is no separator: the first item is that byte and what follows up to a
        // blank, comma or line end, which holds no number: 0, every message examined.
        ProgressCase{"LeadingNul", std::string("\0\x01\xff" "12 \r\n", 7), 0, {1, 3, 4, 5, 6}},
        ProgressCase{"BinaryWithoutSeparator", std::string(100'000, '\xAB'), 0, {1, 3, 4, 5, 6}},
        ProgressCase{"HexadecimalNumber", "&H0D garbage\x01\x02", 0, {3, 4, 5, 6}},  // resumes at 13
        ProgressCase{"LeadingCtrlZ", "\x1a 12 \r\n", 1, {}},  // no item at all
        ProgressCase{"OnlyBlanks", std::string(5000, ' '), 1, {}},
        ProgressCase{"Empty", "", 1, {}},
        ProgressCase{"OutOfRange", "99999\r\n", 1, {}},
        ProgressCase{"HugeExponent", "1E300\r\n", 1, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(HostileFileTest, RandomProgressFilesEndInZeroOrOneAndLeaveAValidFile) {
  std::mt19937 random(20240229);
  const std::regex written("[ -][0-9]+ \r\n");
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    writeBoard(dir_.path().string(), smallBoard());
    std::string garbage(1 + random() % 3000, '\0');
    for (char& byte : garbage) byte = static_cast<char>(random());
    writeFile(file("ZARN.IDX"), garbage);
    const ChildOutcome outcome = run();
    EXPECT_TRUE(outcome.exitStatus == 0 || outcome.exitStatus == 1) << outcome.exitStatus;
    EXPECT_EQ(forbiddenChanges(before_, after_), "");
    const std::string& idx = after_.at("ZARN.IDX");
    EXPECT_TRUE(idx == garbage || std::regex_match(idx, written));
    if (outcome.exitStatus == 1) {
      EXPECT_EQ(after_, before_);
    }
  }
}

TEST_F(HostileFileTest, ProgressFileLinkKeepsTheLinkAndReplacesItsTarget) {
  std::filesystem::create_directory(file("store"));
  std::filesystem::rename(file("ZARN.IDX"), file("store/progress"));
  std::filesystem::create_symlink("store/progress", file("ZARN.IDX"));
  const ChildOutcome outcome = run();
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(std::filesystem::read_symlink(file("ZARN.IDX")), "store/progress");
  EXPECT_EQ(readFile(file("store/progress")), " 16 \r\n");
  EXPECT_EQ(readDirectoryState(file("store")).size(), 1u) << "a temporary was left beside the target";
  EXPECT_EQ(newlyMarked(before_, after_).size(), 5u);
}

TEST_F(HostileFileTest, DanglingProgressFileLinkFailsTheLoad) {
  std::filesystem::remove(file("ZARN.IDX"));
  std::filesystem::create_symlink("gone/progress", file("ZARN.IDX"));
  const ChildOutcome outcome = run();
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(after_, before_);
  EXPECT_FALSE(std::filesystem::exists(file("gone")));
}

TEST_F(HostileFileTest, TemporaryOfAKilledRunIsNoObstacleAndIsCleared) {
  // A run killed during the pass leaves its temporary, no longer locked:
  // cleared once older than a run lasts (a day by the folder's clock). One
  // made a minute ago may be a live run's on another host, and stays.
  const char* const young = "ZARN.IDX.00000000000abcde.tmp";
  const ChildOutcome outcome = [&] {
    before_ = readDirectoryState(dir_.path());
    ChildRun child{.argv = underTestWrapper({ZARN_BINARY, "a1"}), .directory = dir_.path(),
                   .env = sanitizerEnvironment(), .errorFile = logs_.path() / "stderr",
                   .timeout = allowForWrapper(std::chrono::seconds(30))};
    child.beforeExec = [&](int) {
      const auto now = std::filesystem::file_time_type::clock::now();
      writeFile(file("ZARN.IDX.00000000deadbeef.tmp"), " 1");
      std::filesystem::last_write_time(file("ZARN.IDX.00000000deadbeef.tmp"), now - std::chrono::hours(25));
      writeFile(file(young), " 1");
      std::filesystem::last_write_time(file(young), now - std::chrono::minutes(1));
    };
    const ChildOutcome result = runChild(child);
    after_ = readDirectoryState(dir_.path());
    return result;
  }();
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(after_.at("ZARN.IDX"), " 16 \r\n");
  EXPECT_EQ(addedNames(before_, after_), std::vector<std::string>{std::string(young)});
}

// ---- Record files ----

TEST_F(HostileFileTest, PartialLastRecordsReadAsTheirBytesAndZeros) {
  // The last user's record stops just after its flags; the last header after
  // its recipient (it is marked in its attribute byte alone and never grown);
  // the index entry behind it holds only a number, so its board reads 0.
  TestBoard board = smallBoard();
  board.users.push_back({.name = "Di Moor", .flags = {0x01, 0, 0, 0}});
  board.messages.push_back({.number = 17, .board = 1, .recipient = "Di Moor"});
  board.messages.push_back({.number = 18, .board = 1, .recipient = "Di Moor"});
  writeBoard(dir_.path().string(), board);
  const std::string users = readFile(file("USERS.BBS"));
  writeFile(file("USERS.BBS"), users.substr(0, users.size() - 158 + 124));
  const std::string index = readFile(file("MSGIDX.BBS"));
  writeFile(file("MSGIDX.BBS"), index.substr(0, index.size() - 1));
  const std::string headers = readFile(file("MSGHDR.BBS"));
  const std::size_t kept = headers.size() - 2 * kHeaderLength + 80;  // header 7 cut after its recipient
  writeFile(file("MSGHDR.BBS"), headers.substr(0, kept));

  const ChildOutcome outcome = run();
  EXPECT_EQ(outcome.exitStatus, 0);
  std::string expected = headers.substr(0, kept);
  for (const int record : {1, 3, 4, 5, 6, 7}) expected[(record - 1) * kHeaderLength + 24] |= 0x10;
  EXPECT_EQ(after_.at("MSGHDR.BBS"), expected);
  EXPECT_EQ(after_.at("ZARN.IDX"), " 17 \r\n");
  EXPECT_EQ(after_.at("USERS.BBS"), before_.at("USERS.BBS"));
  EXPECT_EQ(after_.at("MSGIDX.BBS"), before_.at("MSGIDX.BBS"));
}

TEST_F(HostileFileTest, CountBytesOf255ReadAsTheWholeField) {
  // Name and recipient fields full to the last byte, counts 255: 35 characters each.
  const std::string longName = "Maximilian Alexander Featherstonhau";  // 35
  TestBoard board = smallBoard();
  board.users.push_back({.name = longName, .flags = {0x01, 0, 0, 0}, .countByte = 255});
  board.messages.push_back({.number = 17, .board = 1, .recipient = longName, .recipientCount = 255});
  board.messages.push_back({.number = 18, .board = 2, .recipient = longName});  // count 35: the same text
  board.messages.push_back({.number = 19, .board = 1, .recipient = longName.substr(0, 34), .recipientCount = 255});
  board.highest = 19;
  writeBoard(dir_.path().string(), board);
  const ChildOutcome outcome = run();
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(newlyMarked(before_, after_), (std::vector<int>{1, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(forbiddenChanges(before_, after_), "");
}

// ---- The 16-bit record counter ----

TEST_F(HostileFileTest, UserFileOfMoreThan32767NamedRecordsEndsThroughTheTrap) {
  TestBoard board = smallBoard();
  for (int i = static_cast<int>(board.users.size()); i < 32768; ++i)
    board.users.push_back({.name = "User " + std::to_string(i)});
  writeBoard(dir_.path().string(), board);
  const ChildOutcome outcome = run();
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(after_, before_);
}

TEST_F(HostileFileTest, MessageBaseOfMoreThan32767RecordsIsHandledUpTo32767ThenTheTrap) {
  TestBoard board = smallBoard();
  board.messages.clear();
  for (int i = 1; i <= 32769; ++i) {
    const bool toAnn = i % 1000 == 0 || i >= 32766;
    board.messages.push_back({.number = static_cast<std::int16_t>(i % 30000 + 1), .board = 1,
                              .recipient = toAnn ? "Ann Lee" : "Bo Smith"});
  }
  board.highest = 30000;
  writeBoard(dir_.path().string(), board);
  const ChildOutcome outcome = run();
  EXPECT_EQ(outcome.exitStatus, 1);
  std::vector<int> expected;
  for (int i = 1000; i <= 32000; i += 1000) expected.push_back(i);
  expected.insert(expected.end(), {32766, 32767});  // not 32768 and 32769
  EXPECT_EQ(newlyMarked(before_, after_), expected);
  EXPECT_EQ(forbiddenChanges(before_, after_), "");
  EXPECT_EQ(after_.at("ZARN.IDX"), before_.at("ZARN.IDX"));
}

TEST_F(HostileFileTest, ResumeSearchPast32767IndexEntriesEndsThroughTheTrap) {
  TestBoard board = smallBoard();
  board.messages.assign(32768, {.number = 5, .board = 1, .recipient = "Ann Lee"});
  board.highest = 100;
  board.progress = "50";
  writeBoard(dir_.path().string(), board);
  const ChildOutcome outcome = run();
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(after_, before_);
}

}  // namespace
}  // namespace zarn::testing
