/*
 * Runs the driver over whole boards and checks what a user would find afterwards: the screen, the
 * cursor, the exit status, the beeps and the bytes of the board files. The tests on RunDriverTest
 * write a board into a temporary folder, take a snapshot of it, run a command line and compare the
 * folder with that snapshot. The start failures are a table of ways to spoil the folder, run
 * through one parameterized test. The last two tests use the in-memory file system instead, where
 * a file can be absent or unwritable whoever runs the test.
 */
#include "driver/run_driver.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/run_driver_fixture.h"
#include "support/board_fixture.h"
#include "support/screen_text.h"
#include "support/temp_dir.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::TestBoard;

// The run starts at message 345, the number in the progress file, and saves 400, the last header
// it examined. Everything outside the marked header bytes and ZARN.IDX has to stay as it was.
TEST_F(RunDriverTest, TypicalRunMarksResumesAndSaves) {
  testing::writeBoard(dir_.path().string(), typicalBoard());
  const auto before = files();
  EXPECT_EQ(run("a1"), ExitSuccess);
  EXPECT_EQ(line(1), std::string(kBanner));
  EXPECT_EQ(console_.screen().cell(1, 1).attribute, 0x0F);
  EXPECT_EQ(line(2), "");
  EXPECT_EQ(line(3), "Reading in user names... 3 people have A1 set");
  EXPECT_EQ(console_.screen().cell(3, 1).attribute, 0x07);
  EXPECT_EQ(line(4), "Searching for last message processed....  345");
  EXPECT_EQ(line(5), "Setting received bits...");
  // The numbers stand in zones of 14 columns, each with a blank in front: 345 takes columns 2 to
  // 4, 346 takes 16 to 18 and 400 takes 30 to 32.
  EXPECT_EQ(line(6), " 345" + std::string(11, ' ') + "346" + std::string(11, ' ') + "400");
  EXPECT_EQ(line(7), "Finished - 3 messages set to received.");
  expectCursor(8, 1);

  auto after = files();
  EXPECT_EQ(after["ZARN.IDX"], " 400 \r\n");
  for (const char* name : {"USERS.BBS", "MSGIDX.BBS", "MSGINFO.BBS", "ZARN.DAT"}) EXPECT_EQ(after[name], before.at(name)) << name;
  // An equal count of files shows that saving ZARN.IDX left no temporary file behind.
  EXPECT_EQ(after.size(), before.size());
  std::string expected = before.at("MSGHDR.BBS");
  // A header is 187 bytes long and its received bit is 0x10 in the byte at offset 24. For record 2
  // that is byte 187 + 24 = 211, for record 3 byte 398 and for record 6 byte 959. The OR keeps the
  // other bits of that byte, and the comparison of the whole file below catches a change anywhere
  // else.
  for (int record : {2, 3, 6}) expected[static_cast<std::size_t>((record - 1) * 187 + 24)] |= 0x10;
  EXPECT_EQ(after["MSGHDR.BBS"], expected);
  EXPECT_EQ(toneEnds_.size(), 0u) << "a complete run does not beep";
}

// A command line of blanks only counts as no argument, and asking for the usage text is a success,
// not a refusal.
TEST_F(RunDriverTest, NoArgumentPrintsTheUsageText) {
  testing::writeBoard(dir_.path().string(), typicalBoard());
  const auto before = files();
  for (const char* commandLine : {"", "   "}) {
    EXPECT_EQ(run(commandLine), ExitSuccess);
    EXPECT_EQ(line(3), "No command line specified.");
    EXPECT_EQ(line(4), "");
    EXPECT_EQ(line(5), "Command format: ZARN flag");
    EXPECT_EQ(line(6), "  where flag is something like a1 or b5");
    EXPECT_EQ(line(8), "If a person in the user file has the flag set then in all areas listed");
    EXPECT_EQ(line(9), "in ZARN.DAT messages to him will be set to received. This is so calling");
    EXPECT_EQ(line(10), "sysops etc do not get heaps of messages.");
    EXPECT_EQ(line(11), "");
    expectCursor(12, 1);
  }
  EXPECT_EQ(files(), before);
}

TEST_F(RunDriverTest, BadArgumentIsReportedBelowTheBanner) {
  testing::writeBoard(dir_.path().string(), typicalBoard());
  const auto before = files();
  for (const char* commandLine : {"a1 ", "a1 b2", "a10", "e1", "a9", "\ta1", "\x84" "1"}) {
    EXPECT_EQ(run(commandLine), ExitRefused) << commandLine;
    EXPECT_EQ(line(3), "ZARN: Incorrect command line. Type ZARN for help.") << commandLine;
    expectCursor(4, 1);
  }
  EXPECT_EQ(files(), before);
  EXPECT_EQ(toneEnds_.size(), 7u) << "each refusal beeps, and the run waits for the tone";
}

// The folder starts with two files and ends with six, as the run creates the four record files. An
// empty user file has nobody flagged, and the run then ends without saving: ZARN.IDX keeps its 7,
// where a run that gets as far as saving with nothing examined would write 0.
TEST_F(RunDriverTest, AllRecordFilesMissingMeansNobodyIsFlagged) {
  testing::writeFile(dir_.file("ZARN.DAT"), "1");
  testing::writeFile(dir_.file("ZARN.IDX"), " 7 \r\n");
  EXPECT_EQ(run("a1"), ExitSuccess);
  EXPECT_EQ(line(1), std::string(kBanner));
  EXPECT_EQ(line(3), "Reading in user names...No one has A1 set!");
  const auto all = files();
  EXPECT_EQ(all.size(), 6u);
  EXPECT_EQ(all.at("MSGINFO.BBS"), "");
  EXPECT_EQ(all.at("ZARN.IDX"), " 7 \r\n");
}

// No message has the number 401, as the last one is 400, although the board's highest number is
// raised to 500. The run still ends as a success, but it marks nothing and keeps 401 for the next
// run to look for.
TEST_F(RunDriverTest, NotFoundEndsTheRunAndKeepsTheProgressFile) {
  TestBoard board = typicalBoard();
  board.progress = "401";
  board.highest = 500;
  testing::writeBoard(dir_.path().string(), board);
  const auto before = files();
  // The flag's letter may be given in either case.
  EXPECT_EQ(run("A1"), ExitSuccess);
  EXPECT_EQ(line(4), "Searching for last message processed.... Not found!");
  EXPECT_EQ(files(), before);
}

TEST_F(RunDriverTest, RunWithNothingExaminedSavesZero) {
  TestBoard board = typicalBoard();
  board.messages.clear();
  board.progress = "0";
  testing::writeBoard(dir_.path().string(), board);
  EXPECT_EQ(run("a1"), ExitSuccess);
  EXPECT_EQ(line(4), "Setting received bits...");
  EXPECT_EQ(line(5), "");
  EXPECT_EQ(line(6), "Finished - 0 messages set to received.");
  EXPECT_EQ(testing::readFile(dir_.file("ZARN.IDX")), " 0 \r\n");
}

// The saved number is that of the last header examined, not the next one due, so the second run
// begins with message 400 itself. The total counts it as set although its bit was set already;
// setting it again changes no byte, so the header file stays the same.
TEST_F(RunDriverTest, SecondRunResumesAtTheLastExaminedHeader) {
  testing::writeBoard(dir_.path().string(), typicalBoard());
  ASSERT_EQ(run("a1"), ExitSuccess);
  const std::string headersAfterFirst = testing::readFile(dir_.file("MSGHDR.BBS"));
  ASSERT_EQ(run("a1"), ExitSuccess);
  // Message 400 is examined (and, being addressed to a flagged user, marked) again.
  EXPECT_EQ(line(4), "Searching for last message processed....  400");
  EXPECT_EQ(line(6), " 400");
  EXPECT_EQ(line(7), "Finished - 1 messages set to received.");
  EXPECT_EQ(testing::readFile(dir_.file("MSGHDR.BBS")), headersAfterFirst);
}

/// A run that cannot start: the board as a row leaves it, and the record
/// files the run is to create empty (it creates nothing else).
struct StartFailure {
  const char* label;
  // A plain function pointer takes only lambdas without captures, so each row gets the folder as
  // an argument.
  void (*prepare)(const testing::TempDir& dir);
  const char* commandLine;
  std::vector<std::string> created;
};

// GoogleTest prints a row through this operator; without it, a failure would show the raw bytes of
// the struct.
std::ostream& operator<<(std::ostream& out, const StartFailure& row) { return out << row.label; }

// The fixture already brings in the test base class, so only the parameter interface is added
// here; TestWithParam would bring in that base a second time.
class RunDriverStartFailureTest : public RunDriverTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(RunDriverStartFailureTest, FailsBeforeTheBannerWithABeepAndCreatesOnlyTheRecordFiles) {
  GetParam().prepare(dir_);
  // The snapshot is taken after the row has spoiled the folder. With the created names added as
  // empty files, one comparison finds a missing file, an extra one and a changed one alike.
  auto expected = files();
  for (const std::string& name : GetParam().created) expected[name] = "";
  EXPECT_EQ(run(GetParam().commandLine), ExitFailure);
  EXPECT_EQ(line(1), "ZARN: Can't find essential file!");
  EXPECT_EQ(line(2), "");
  expectCursor(2, 1);
  EXPECT_EQ(files(), expected);
  // The trap's beep is waited for before the run ends.
  EXPECT_EQ(toneEnds_.size(), 1u);
}

// The rows also fix the order of the start. Without ZARN.DAT no record file is created, so the
// area list is read first. Without ZARN.IDX even an empty command line fails, so the progress file
// is read before the usage text is printed. The labels become parts of the test names and must
// therefore be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Boards, RunDriverStartFailureTest,
    ::testing::Values(
        StartFailure{"MissingAreaList",
                     [](const testing::TempDir& dir) {
                       testing::writeBoard(dir.path().string(), RunDriverTest::typicalBoard());
                       for (const char* name : {"ZARN.DAT", "USERS.BBS", "MSGHDR.BBS", "MSGIDX.BBS", "MSGINFO.BBS"})
                         fs::remove(dir.path() / name);
                     },
                     "a1", {}},
        // The record files are made before ZARN.IDX is read; MSGINFO.BBS only after.
        StartFailure{"MissingProgressFile",
                     [](const testing::TempDir& dir) { testing::writeFile(dir.file("ZARN.DAT"), "1"); },
                     "", {"USERS.BBS", "MSGHDR.BBS", "MSGIDX.BBS"}},
        StartFailure{"ProgressNumberOutOfRange",
                     [](const testing::TempDir& dir) {
                       testing::writeBoard(dir.path().string(), RunDriverTest::typicalBoard());
                       // The number 40000 lies above 32767, the limit of a signed 16-bit integer,
                       // and ends in the trap instead of being wrapped.
                       testing::writeFile(dir.file("ZARN.IDX"), "40000");
                     },
                     "a1", {}}),
    [](const ::testing::TestParamInfo<StartFailure>& info) { return std::string(info.param.label); });

// A board file the run had to make is named on standard error; the run is
// the one it would be with that file there and empty.
TEST(RunDriverCreatedFileTest, AMissingBoardFileIsCreatedWithAWarningAnEmptyOneGivesNone) {
  for (const char* name : {"USERS.BBS", "MSGHDR.BBS", "MSGIDX.BBS", "MSGINFO.BBS"}) {
    SCOPED_TRACE(name);
    FakeFileSystem missing;
    FakeFileSystem empty;
    for (const auto& [file, bytes] : testing::boardFiles(testing::faultTableBoard())) {
      // The two boards differ in one point only: `name` is there without bytes in one and absent
      // from the other.
      empty.putFile(file, file == name ? "" : bytes);
      if (file != name) missing.putFile(file, bytes);
    }
    ASSERT_FALSE(missing.exists(name));
    const FakeRun withEmpty = runOnFakeFiles(empty, "a1");
    const FakeRun withMissing = runOnFakeFiles(missing, "a1");
    EXPECT_EQ(withEmpty.reasons, std::vector<std::string>{}) << "an empty file is no news";
    EXPECT_EQ(withMissing.reasons,
              std::vector<std::string>{"zarn: " + std::string(name) +
                                       ": warning: there was no such file, so it was created empty\n"});
    EXPECT_EQ(withMissing.status, withEmpty.status);
    // The loop below goes through the files of `empty` only; comparing the names first finds a
    // file that just the other run has.
    EXPECT_EQ(missing.names(), empty.names());
    for (const std::string& file : empty.names()) EXPECT_EQ(missing.contents(file), empty.contents(file)) << file;
  }
}

TEST(RunDriverPermissionTest, OnlyTheHeadersAndTheProgressFileNeedWritePermission) {
  // Files whose mode lets no one write them (0444), as a user other than
  // root finds them. ZARN.IDX is replaced by a new file, so it may be one.
  const std::vector<std::string> onlyRead = {"USERS.BBS", "MSGIDX.BBS", "MSGINFO.BBS", "ZARN.DAT", "ZARN.IDX"};
  struct Case {
    const char* label;
    std::vector<std::string> unwritable;
    const char* commandLine;
    std::vector<std::string> reasons;
  };
  const Case cases[] = {
      {"a run", onlyRead, "a1", {}},
      {"the usage text", onlyRead, "", {}},
      {"the headers", {"MSGHDR.BBS"}, "a1", {"zarn: MSGHDR.BBS: Permission denied\n"}},
  };
  const auto fresh = [](FakeFileSystem& files) {
    for (const auto& [name, bytes] : testing::boardFiles(testing::faultTableBoard())) files.putFile(name, bytes);
  };
  FakeFileSystem writable;
  fresh(writable);
  // These runs with everything writable show that both command lines succeed on this board, and
  // they supply the marked headers the rows are compared with.
  for (const char* commandLine : {"a1", ""}) ASSERT_EQ(runOnFakeFiles(writable, commandLine).status, ExitSuccess);
  const std::string marked = writable.contents("MSGHDR.BBS");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeFileSystem files;
    fresh(files);
    const std::string headers = files.contents("MSGHDR.BBS");
    for (const std::string& name : c.unwritable) files.setAttributes(name, 0444, 0, 0);
    const FakeRun outcome = runOnFakeFiles(files, c.commandLine);
    EXPECT_EQ(outcome.reasons, c.reasons);
    EXPECT_EQ(outcome.status, c.reasons.empty() ? ExitSuccess : ExitFailure);
    // Headers are marked only when the run isn't stopped and has a flag. The string_view makes
    // this a comparison of text; two char pointers would be compared by address.
    const bool marks = c.reasons.empty() && std::string_view(c.commandLine) == "a1";
    EXPECT_EQ(files.contents("MSGHDR.BBS"), marks ? marked : headers);
  }
}

}  // namespace
}  // namespace zarn
