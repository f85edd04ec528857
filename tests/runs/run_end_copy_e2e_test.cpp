// Every way a run ends, seen from a script: the exit status, the plain-text
// copy of the screen on standard output and the one reason line on standard
// error. Each case runs twice, on copies of one board: with no terminal at
// all (a session of its own, as from cron) and in a terminal with standard
// output redirected to a file. Both copies must be the screen's text line by
// line, the terminal must show nothing but the screen, and both runs must
// leave the board alike.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runs/run_support.h"
#include "support/mapping_refused.h"
#include "support/shell_quote.h"
#include "support/temp_dir.h"
#include "support/test_wrapper.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTrapMessage = "ZARN: Can't find essential file!";
constexpr int kStartRow = 9;
constexpr int kStartColumn = 5;

struct RunEndCase {
  const char* label;
  std::function<void(const fs::path&)> spoil;  // what to do to the typical board first
  std::vector<std::string> args;
  int status;
  bool banner;                         // the screen was cleared and shows the banner
  std::vector<std::string> fromLine3;  // banner screens: the lines below it
  const char* reason = "";             // standard error, a pattern of the whole text
  const char* wrapper = "exec";        // shell command that runs zarn and its arguments
  bool underTestWrapper = true;        // false: the wrapper's own files would meet the case's limits
};

std::ostream& operator<<(std::ostream& out, const RunEndCase& c) { return out << c.label; }

void leaveBoard(const fs::path&) {}

class RunEndCopyE2eTest : public ::testing::TestWithParam<RunEndCase> {
 protected:
  /// A fresh typical board in dir, spoilt as the case says.
  void prepare(const TempDir& dir) const {
    writeBoard(dir.path().string(), typicalBoard());
    GetParam().spoil(dir.path());
  }
  /// `sh -c '<wrapper> zarn <args>'`, so that a case can set up the process first.
  std::vector<std::string> command() const {
    std::vector<std::string> argv = shellPrefix();
    const std::vector<std::string> zarn = zarnWords();
    argv.insert(argv.end(), zarn.begin(), zarn.end());
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    return argv;
  }
  std::vector<std::string> zarnWords() const {
    return GetParam().underTestWrapper ? underTestWrapper({ZARN_BINARY}) : std::vector<std::string>{ZARN_BINARY};
  }
  /// The case's run with no terminal: standard output and error captured.
  DetachedRun runDetached(const fs::path& dir) const {
    std::vector<std::string> argv = zarnWords();
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    return runCapturing(dir, argv, shellPrefix(), false);
  }
  std::vector<std::string> shellPrefix() const {
    return {"/bin/sh", "-c", std::string(GetParam().wrapper) + " \"$@\"", "sh"};
  }
  void expectReason(const std::string& errors) const {
    EXPECT_TRUE(std::regex_match(errors, std::regex(GetParam().reason))) << "stderr: [" << errors << "]";
  }
};

TEST_P(RunEndCopyE2eTest, WithoutATerminal) {
  const RunEndCase& c = GetParam();
  TempDir dir;
  prepare(dir);
  const DetachedRun run = runDetached(dir.path());
  EXPECT_EQ(run.status, c.status);
  if (c.banner)
    expectBannerCopy(run.out, c.fromLine3);
  else
    EXPECT_EQ(run.out, std::string(kTrapMessage) + "\n");
  expectReason(run.err);
}

TEST_P(RunEndCopyE2eTest, InATerminalWithStdoutToAFile) {
  ZARN_REQUIRE_TOOL(TmuxSession::available(), "tmux");
  const RunEndCase& c = GetParam();
  TempDir dir;
  TempDir detachedDir;
  TempDir elsewhere;
  prepare(dir);
  prepare(detachedDir);
  const std::string outFile = elsewhere.file("copy.txt");

  TmuxSession session(kPaneWidth, kPaneHeight);
  PaneRun pane;
  pane.argv = command();
  pane.directory = dir.path();
  pane.stdoutFile = outFile;
  pane.startRow = kStartRow;
  pane.startColumn = kStartColumn;
  pane.timeout = allowForWrapper(std::chrono::seconds(20));
  ASSERT_TRUE(session.run(pane));
  EXPECT_EQ(session.exitStatus(), c.status);
  std::vector<std::string> rows;
  for (std::string row : session.screenRows()) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(row);
  }
  const std::string copy = readFile(outFile);
  const std::vector<std::string> lines = copyLines(copy);
  if (c.banner) {
    TerminalRun shown;
    shown.ended = true;
    shown.rows = rows;
    expectBannerScreen(shown, c.fromLine3);
    expectBannerCopy(copy, c.fromLine3);
    ASSERT_LE(lines.size(), rows.size());
    EXPECT_EQ(lines, std::vector<std::string>(rows.begin(), rows.begin() + static_cast<long>(lines.size())));
  } else {
    // No clearing: the message stands where the shell's cursor stood, the
    // shell's text around it, and the copy holds the message alone.
    EXPECT_EQ(lines, std::vector<std::string>{std::string(kTrapMessage)});
    std::string expected = fillerRow(kStartRow);
    expected.replace(kStartColumn - 1, kTrapMessage.size(), kTrapMessage);
    EXPECT_EQ(rows.at(kStartRow - 1), expected);
    for (int row = 1; row <= kPaneHeight; ++row) {
      if (row == kStartRow) continue;
      EXPECT_EQ(rows.at(static_cast<std::size_t>(row - 1)), fillerRow(row)) << "row " << row;
    }
  }
  // Standard error is a file here, not the terminal: it gets the reason.
  expectReason(session.errorOutput());

  // The same run without a terminal leaves the same board and the same copy.
  const DetachedRun detached = runDetached(detachedDir.path());
  EXPECT_TRUE(snapshot(dir.path()) == snapshot(detachedDir.path())) << "the two runs leave different boards";
  EXPECT_EQ(detached.out, copy);
  EXPECT_EQ(detached.err, session.errorOutput());
}

const char kSearchFound[] = "Searching for last message processed....  345";
const char kOneFlaggedLine[] = "Reading in user names... 3 people have A1 set";
const std::vector<std::string> kNothingMarked = {kOneFlaggedLine, kSearchFound, "Setting received bits...", "",
                                                 "Finished - 0 messages set to received."};
const char kNoBoardWarning[] =
    "zarn: ZARN\\.DAT: warning: no board from 1 to 255 is listed, so no message was marked; ZARN\\.IDX has moved on\n";

INSTANTIATE_TEST_SUITE_P(
    RunEnds, RunEndCopyE2eTest,
    ::testing::Values(
        RunEndCase{"Complete", leaveBoard, {"a1"}, 0, true, kTypicalFromLine3},
        RunEndCase{"Usage", leaveBoard, {}, 0, true, kUsageLines},
        RunEndCase{"RefusedFlag", leaveBoard, {"x9"}, 2, true, {"ZARN: Incorrect command line. Type ZARN for help."},
                   "zarn: \"x9\" is not a flag: a flag is a letter A-D and a digit 1-8, with nothing after it, not even a blank\n"},
        RunEndCase{"RefusedTwoFlags", leaveBoard, {"a1", "b2"}, 2, true,
                   {"ZARN: Incorrect command line. Type ZARN for help."},
                   "zarn: \"a1 b2\" is not a flag: a flag is a letter A-D and a digit 1-8, with nothing after it, not even a blank\n"},
        RunEndCase{"RefusedHelpOption", leaveBoard, {"--help"}, 2, true,
                   {"ZARN: Incorrect command line. Type ZARN for help."},
                   "zarn: \"--help\" is not a flag: a flag is a letter A-D and a digit 1-8, with nothing after it, not even a blank\n"},
        // A list of no board: the run marks nothing and moves ZARN.IDX on, as
        // ZARN.DAT says, and the warning tells the sysop.
        RunEndCase{"NoBoardListed", [](const fs::path& d) { writeFile((d / "ZARN.DAT").string(), ""); }, {"a1"}, 0,
                   true, kNothingMarked, kNoBoardWarning},
        RunEndCase{"LettersListed", [](const fs::path& d) { writeFile((d / "ZARN.DAT").string(), "x y\r\n"); },
                   {"a1"}, 0, true, kNothingMarked, kNoBoardWarning},
        RunEndCase{"NobodyFlagged", leaveBoard, {"c3"}, 0, true, {"Reading in user names...No one has C3 set!"}},
        RunEndCase{"NotFound",
                   [](const fs::path& d) {
                     writeFile((d / "ZARN.IDX").string(), " 401 \r\n");
                     writeFile((d / "MSGINFO.BBS").string(), messageBaseInfoBytes(500));
                   },
                   {"a1"}, 0, true, {kOneFlaggedLine, "Searching for last message processed.... Not found!"}},
        RunEndCase{"AreaListMissing", [](const fs::path& d) { fs::remove(d / "ZARN.DAT"); }, {"a1"}, 1, false, {},
                   "zarn: ZARN.DAT: No such file or directory\n"},
        RunEndCase{"ProgressFileMissing", [](const fs::path& d) { fs::remove(d / "ZARN.IDX"); }, {"a1"}, 1, false, {},
                   "zarn: ZARN.IDX: No such file or directory\n"},
        RunEndCase{"HeadersAreAFolder",
                   [](const fs::path& d) {
                     fs::remove(d / "MSGHDR.BBS");
                     fs::create_directory(d / "MSGHDR.BBS");
                   },
                   {"a1"}, 1, false, {}, "zarn: MSGHDR.BBS: Is a directory\n"},
        RunEndCase{"UserFileInTwoCases",
                   [](const fs::path& d) {
                     fs::rename(d / "USERS.BBS", d / "users.bbs");
                     writeFile((d / "Users.Bbs").string(), "");
                   },
                   {"a1"}, 1, false, {}, "zarn: USERS.BBS: more than one file has this name in other letter cases\n"},
        // The second header write goes past a file-size limit of three
        // records: the trap's message follows the numbers printed so far.
        RunEndCase{"HeaderWriteFailsInThePass", leaveBoard, {"a1"}, 1, true,
                   {kOneFlaggedLine, kSearchFound, "Setting received bits...",
                    " 345" + std::string(11, ' ') + "350" + std::string(10, ' ') + std::string(kTrapMessage)},
                   "zarn: MSGHDR\\.BBS: File too large\n",
                   ZARN_MAPPING_REFUSED("prlimit --fsize=561"), false}),
    [](const ::testing::TestParamInfo<RunEndCase>& info) { return std::string(info.param.label); });

// Root opens any file: an unprivileged account meets the permission bits.
TEST(PermissionE2eTest, AHeaderFileTheAccountMayNotWriteIsNamedWithTheReason) {
  ZARN_REQUIRE_TOOL(geteuid() == 0, "root (to run zarn as an unprivileged account)");
  TempDir dir;
  writeBoard(dir.path().string(), typicalBoard());
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  for (const auto& entry : fs::directory_iterator(dir.path()))
    fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
  fs::permissions(dir.path() / "MSGHDR.BBS", fs::perms::owner_read | fs::perms::owner_write |
                                                 fs::perms::group_read | fs::perms::others_read);
  const DirectorySnapshot before = snapshot(dir.path());
  // zarn itself, not behind the test wrapper: the account may not write the wrapper's logs.
  const DetachedRun run = runCapturing(dir.path(), {ZARN_BINARY, "a1"},
                                       {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, false);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, std::string(kTrapMessage) + "\n");
  EXPECT_EQ(run.err, "zarn: MSGHDR.BBS: Permission denied\n");
  EXPECT_TRUE(snapshot(dir.path()) == before) << "the board changed";
}

/// The pane's rows, trailing blanks cut, and its cursor.
TerminalRun shownOn(const TmuxSession& session) {
  TerminalRun shown;
  shown.ended = true;
  for (std::string row : session.screenRows()) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    shown.rows.push_back(row);
  }
  shown.cursor = session.cursor();
  return shown;
}

/// The reason comes once the terminal is given back: after the sequence
/// that shows the cursor again, never in the middle of the screen's output.
void expectReasonAfterTheGiveBack(const std::string& raw) {
  const std::size_t reason = raw.find("zarn:");
  ASSERT_NE(reason, std::string::npos) << raw;
  EXPECT_EQ(raw.find("\033[?25h", reason), std::string::npos) << raw;
  EXPECT_NE(raw.rfind("\033[?25h", reason), std::string::npos) << raw;
}

// Standard error on the very terminal ZARN draws on: the reason stands on
// the row below ZARN's last line, and the shell goes on below it.
TEST(TerminalErrorE2eTest, AReasonIsWrittenBelowTheScreensLastLine) {
  ZARN_REQUIRE_TOOL(TmuxSession::available(), "tmux");
  TempDir dir;
  writeBoard(dir.path().string(), typicalBoard());
  fs::remove(dir.path() / "ZARN.DAT");
  TmuxSession session(kPaneWidth, kPaneHeight);
  PaneRun pane;
  pane.argv = {"/bin/sh", "-c", "exec \"$@\" 2>/dev/tty", "sh"};
  for (const std::string& word : underTestWrapper({ZARN_BINARY, "a1"})) pane.argv.push_back(word);
  pane.directory = dir.path();
  pane.startRow = kStartRow;
  pane.startColumn = 1;
  ASSERT_TRUE(session.run(pane));
  EXPECT_EQ(session.exitStatus(), 1);
  expectReasonAfterTheGiveBack(session.rawOutput());
  const TerminalRun shown = shownOn(session);
  EXPECT_EQ(shown.rows.at(kStartRow - 2), TmuxSession::fillerRow(kStartRow - 1, kPaneWidth)) << "above: untouched";
  EXPECT_TRUE(shown.rows.at(kStartRow - 1).starts_with(kTrapMessage)) << shown.rows.at(kStartRow - 1);
  EXPECT_TRUE(shown.rows.at(kStartRow).starts_with("zarn: ZARN.DAT: No such file or directory"))
      << shown.rows.at(kStartRow);
  expectCursorAt(shown, kStartRow + 2, 1);
}

// The same for the refusal's line and the warning of a list of no board,
// below a banner screen: one line wider than the pane takes two rows.
TEST(TerminalErrorE2eTest, RefusalAndWarningAreWrittenBelowTheScreensLastLine) {
  ZARN_REQUIRE_TOOL(TmuxSession::available(), "tmux");
  const struct {
    const char* areas;
    const char* flag;
    int status;
    std::vector<std::string> screen;  // the banner screen's lines from line 3
    std::string reason;
  } cases[] = {{"1,2,7\r\n", "x9", 2, {"ZARN: Incorrect command line. Type ZARN for help."},
                "zarn: \"x9\" is not a flag: a flag is a letter A-D and a digit 1-8, with nothing after it, not even "
                "a blank"},
               {"", "a1", 0, kNothingMarked,
                "zarn: ZARN.DAT: warning: no board from 1 to 255 is listed, so no message was marked; ZARN.IDX has "
                "moved on"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    TempDir dir;
    writeBoard(dir.path().string(), typicalBoard());
    writeFile((dir.path() / "ZARN.DAT").string(), c.areas);
    TmuxSession session(kPaneWidth, kPaneHeight);
    PaneRun pane;
    pane.argv = {"/bin/sh", "-c", "exec \"$@\" 2>/dev/tty", "sh"};
    for (const std::string& word : underTestWrapper({ZARN_BINARY, c.flag})) pane.argv.push_back(word);
    pane.directory = dir.path();
    pane.startRow = kStartRow;
    ASSERT_TRUE(session.run(pane));
    EXPECT_EQ(session.exitStatus(), c.status);
    expectReasonAfterTheGiveBack(session.rawOutput());
    std::vector<std::string> lines = c.screen;
    // The screen's last line may be a blank one the model's cursor stands on.
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    const std::size_t reasonLine = lines.size() + 2;  // 0-based row
    for (std::size_t at = 0; at < c.reason.size(); at += kPaneWidth) lines.push_back(c.reason.substr(at, kPaneWidth));
    const TerminalRun shown = shownOn(session);
    expectBannerScreen(shown, lines);
    expectCursorAt(shown, static_cast<int>(reasonLine) + 1 + static_cast<int>((c.reason.size() + kPaneWidth - 1) / kPaneWidth), 1);
  }
}

// A pane filled to its last row, the run typed at an interactive shell:
// the trap's line stays whole, the reason stands below it and the next
// prompt below that, also with standard output through `tee`.
TEST(TerminalErrorE2eTest, AFilledPaneKeepsTheTrapLineAndItsReasonAboveThePrompt) {
  ZARN_REQUIRE_TOOL(TmuxSession::available(), "tmux");
  ZARN_REQUIRE_TOOL(fs::exists("/bin/bash"), "bash");
  for (const char* tail : {"", " | tee zarn.log"}) {
    SCOPED_TRACE(std::string("zarn a1") + tail);
    TempDir dir;
    writeBoard(dir.path().string(), typicalBoard());
    fs::remove(dir.path() / "ZARN.DAT");
    TmuxSession session(kPaneWidth, kPaneHeight);
    PaneRun pane;
    pane.interactive = true;
    std::string line;
    for (const std::string& word : underTestWrapper({ZARN_BINARY, "a1"})) line += shellQuote(word) + " ";
    pane.argv = {"/bin/sh", "-c", line + tail};
    pane.directory = dir.path();
    pane.startRow = kPaneHeight;
    ASSERT_TRUE(session.start(pane));
    ASSERT_TRUE(session.waitForText("zarn: ZARN.DAT: No such file or directory"));
    ASSERT_TRUE(session.waitForPrompt());
    const std::vector<std::string> rows = session.screenRows();
    const PaneCursor prompt = session.cursor();
    const auto trap = std::find_if(rows.begin(), rows.end(), [](const std::string& row) {
      return row.starts_with(kTrapMessage);
    });
    const auto reason = std::find_if(rows.begin(), rows.end(), [](const std::string& row) {
      return row.starts_with("zarn: ZARN.DAT: No such file or directory");
    });
    ASSERT_NE(trap, rows.end()) << ::testing::PrintToString(rows);
    ASSERT_NE(reason, rows.end()) << ::testing::PrintToString(rows);
    EXPECT_LT(trap, reason);
    EXPECT_LT(reason - rows.begin(), prompt.y);
    EXPECT_EQ(prompt.y, kPaneHeight - 1);
    EXPECT_EQ(prompt.x, 2);
    for (const std::string& row : rows) EXPECT_FALSE(row.starts_with("$ RN")) << row;
    ASSERT_TRUE(session.waitForEnd());
    EXPECT_EQ(session.exitStatus(), *tail == '\0' ? 1 : 0);  // a pipeline's status is tee's
    if (*tail != '\0') {
      EXPECT_EQ(readFile((dir.path() / "zarn.log").string()), std::string(kTrapMessage) + "\n");
    }
  }
}

struct PlainTerminalCase {
  const char* label;
  std::vector<std::string> environment;  // in front of zarn, through env
  std::vector<std::string> args;
  int status;
  std::vector<std::string> fromLine3;
  const char* err = "";  // standard error, a file here
};

std::ostream& operator<<(std::ostream& out, const PlainTerminalCase& c) { return out << c.label; }

class PlainTerminalE2eTest : public ::testing::TestWithParam<PlainTerminalCase> {};

// A terminal that cannot take a screen (TERM unset, empty or "dumb"): the
// run's text arrives as plain lines on standard output, here the terminal
// itself, and nothing else does: no sequences, no clearing, no bell.
TEST_P(PlainTerminalE2eTest, OnlyPlainLinesReachTheTerminal) {
  ZARN_REQUIRE_TOOL(TmuxSession::available(), "tmux");
  const PlainTerminalCase& c = GetParam();
  TempDir dir;
  writeBoard(dir.path().string(), typicalBoard());
  TmuxSession session(kPaneWidth, kPaneHeight);
  PaneRun pane;
  pane.argv = {"env"};
  pane.argv.insert(pane.argv.end(), c.environment.begin(), c.environment.end());
  for (const std::string& word : underTestWrapper({ZARN_BINARY})) pane.argv.push_back(word);
  pane.argv.insert(pane.argv.end(), c.args.begin(), c.args.end());
  pane.directory = dir.path();
  pane.startRow = 3;
  ASSERT_TRUE(session.run(pane));
  EXPECT_EQ(session.exitStatus(), c.status);
  expectBannerCopy(withoutTtyCarriageReturns(session.rawOutput()), c.fromLine3);
  EXPECT_EQ(session.errorOutput(), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    TerminalTypes, PlainTerminalE2eTest,
    ::testing::Values(
        PlainTerminalCase{"Dumb", {"TERM=dumb"}, {"a1"}, 0, kTypicalFromLine3},
        PlainTerminalCase{"Empty", {"TERM="}, {"a1"}, 0, kTypicalFromLine3},
        PlainTerminalCase{"Unset", {"-u", "TERM"}, {"a1"}, 0, kTypicalFromLine3},
        // The refusal's beep is no text: no BEL either.
        PlainTerminalCase{"DumbRefused", {"TERM=dumb"}, {"x9"}, 2,
                          {"ZARN: Incorrect command line. Type ZARN for help."},
                          "zarn: \"x9\" is not a flag: a flag is a letter A-D and a digit 1-8, with nothing after it, "
                          "not even a blank\n"}),
    [](const ::testing::TestParamInfo<PlainTerminalCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zarn::testing
