// zarn.exe under Wine, in a private tmux server: Wine's console then draws
// the console buffer on the pane's terminal. Each case runs the Linux zarn
// and zarn.exe on copies of the same board and compares the screens, the
// cursor and the board files afterwards.
//
// What Wine's terminal console cannot show: it takes the terminal to be
// blank when the program starts and reports the cursor at the top-left
// cell, whatever the shell left there. So both runs start on a blank pane
// with the cursor at row 1, and the start-cursor rules (an early failure
// message where the shell's cursor stood) are covered by the placement unit
// test only.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/required_tool.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kWindowsExe = ZARN_WINDOWS_EXE;
const fs::path kConsoleTest = ZARN_WINDOWS_CONSOLE_TEST;
const fs::path kLinuxExe = ZARN_LINUX_EXE;
const fs::path kSampleBoard = ZARN_SAMPLE_BOARD;

/// Whether every line of text ends in CR LF (and the text in a line end).
::testing::AssertionResult everyLineEndsInCrLf(const std::string& text) {
  if (text.empty() || !text.ends_with("\r\n")) return ::testing::AssertionFailure() << "no CR LF at the end";
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    if (at == 0 || text[at - 1] != '\r') return ::testing::AssertionFailure() << "a bare LF at byte " << at;
  return ::testing::AssertionSuccess();
}

/// The text with each CR LF as LF.
std::string withLf(const std::string& text) {
  std::string lf;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
  return lf;
}

bool wineInstalled() { return std::system("wine --version > /dev/null 2>&1") == 0; }

/// The name Wine gives a Linux path on its Z: drive.
std::string windowsPath(const fs::path& path) {
  std::string name = "Z:" + fs::absolute(path).string();
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

struct PaneResult {
  bool ended = false;
  int status = -1;
  std::vector<std::string> rows;
  std::vector<std::vector<CapturedCell>> cells;
  PaneCursor cursor;
  int bells = 0;  // Wine sounds Beep as a BEL on its terminal
};

class WindowsWineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists(kWindowsExe)) {
      skipReason() = "no Windows build at " + kWindowsExe.string() + " (cmake --workflow --preset windows)";
    } else if (!wineInstalled()) {
      skipReason() = "wine is not installed";
    } else if (!TmuxSession::available()) {
      skipReason() = "tmux is not installed";
    } else if (const char* prefix = std::getenv("WINEPREFIX"); prefix != nullptr && *prefix != '\0') {
      winePrefix() = prefix;
    } else {
      // A prefix of our own: never the user's ~/.wine, and CI has none.
      prefixDir() = new TempDir;
      winePrefix() = (prefixDir()->path() / "wine").string();
      const std::string boot = "WINEPREFIX='" + winePrefix() + "' WINEDEBUG=-all wineboot -i > /dev/null 2>&1";
      if (std::system(boot.c_str()) != 0) skipReason() = "wineboot failed";
    }
  }
  static void TearDownTestSuite() {
    if (prefixDir() != nullptr) {
      const std::string stop = "WINEPREFIX='" + winePrefix() + "' wineserver -k > /dev/null 2>&1";
      [[maybe_unused]] const int ignored = std::system(stop.c_str());
      delete prefixDir();
      prefixDir() = nullptr;
    }
  }
  void SetUp() override {
    ZARN_REQUIRE_TOOL(skipReason().empty(), skipReason());
  }

  static std::string& skipReason() {
    static std::string reason;
    return reason;
  }
  static std::string& winePrefix() {
    static std::string prefix;
    return prefix;
  }
  static TempDir*& prefixDir() {
    static TempDir* dir = nullptr;
    return dir;
  }

  /// The command prefix that runs a Windows program in our prefix.
  static std::vector<std::string> wine() { return {"env", "WINEPREFIX=" + winePrefix(), "WINEDEBUG=-all", "wine"}; }

  /// A copy of the sample board in a directory of this test.
  fs::path board(const std::string& name) {
    const fs::path dir = scratch_.path() / name;
    fs::create_directories(dir);
    fs::copy(kSampleBoard, dir, fs::copy_options::recursive);
    return dir;
  }

  static PaneResult runInPane(const std::vector<std::string>& argv, const fs::path& dir,
                              const std::string& stdoutFile = "") {
    TmuxSession session(80, 25);
    PaneRun run;
    run.argv = argv;
    run.directory = dir;
    run.filler = false;  // Wine's console takes the terminal to be blank
    run.stdoutFile = stdoutFile;
    PaneResult result;
    result.ended = session.run(run);
    if (!result.ended) return result;
    result.status = session.exitStatus();
    result.rows = session.screenRows();
    result.cells = session.screenCells();
    result.cursor = session.cursor();
    result.bells = countBells(session.rawOutput());
    return result;
  }

  static void expectSameScreens(const PaneResult& linux, const PaneResult& windows) {
    ASSERT_TRUE(linux.ended);
    ASSERT_TRUE(windows.ended);
    ASSERT_EQ(windows.rows.size(), linux.rows.size());
    for (std::size_t row = 0; row < linux.rows.size(); ++row)
      EXPECT_EQ(windows.rows[row], linux.rows[row]) << "row " << row + 1;
    // Colours of written cells: the banner's bright white, the grey below.
    for (std::size_t row = 0; row < linux.cells.size() && row < windows.cells.size(); ++row)
      for (std::size_t column = 0; column < linux.cells[row].size() && column < windows.cells[row].size(); ++column) {
        if (linux.cells[row][column].character == ' ') continue;
        EXPECT_EQ(pcForeground(windows.cells[row][column]), pcForeground(linux.cells[row][column]))
            << "row " << row + 1 << " column " << column + 1;
      }
    EXPECT_EQ(windows.cursor.x, linux.cursor.x);
    EXPECT_EQ(windows.cursor.y, linux.cursor.y);
    EXPECT_TRUE(windows.cursor.visible);
    EXPECT_EQ(windows.bells, linux.bells);
  }

  TempDir scratch_;
};

TEST_F(WindowsWineTest, TypicalRunLooksAndEndsLikeTheLinuxRun) {
  const fs::path linuxBoard = board("linux");
  const fs::path windowsBoard = board("windows");
  const PaneResult linux = runInPane({kLinuxExe.string(), "a1"}, linuxBoard);
  std::vector<std::string> argv = wine();
  argv.insert(argv.end(), {kWindowsExe.string(), "a1"});
  const PaneResult windows = runInPane(argv, windowsBoard);
  expectSameScreens(linux, windows);
  EXPECT_NE(linux.rows[2].find("Reading in user names..."), std::string::npos);
  EXPECT_EQ(windows.status, linux.status);

  for (const char* name : {"ZARN.IDX", "MSGHDR.BBS", "MSGIDX.BBS", "USERS.BBS", "MSGINFO.BBS"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readFile((windowsBoard / name).string()), readFile((linuxBoard / name).string()));
  }
  EXPECT_NE(readFile((windowsBoard / "ZARN.IDX").string()), readFile((kSampleBoard / "ZARN.IDX").string()));
  EXPECT_EQ(std::distance(fs::directory_iterator(windowsBoard), fs::directory_iterator()),
            std::distance(fs::directory_iterator(kSampleBoard), fs::directory_iterator()))
      << "a temporary left";
}

struct CommandLineCase {
  const char* what;
  std::vector<std::string> linuxArgs;
  const char* windowsTail;  // after the program name, exactly as cmd hands it over
};

TEST_F(WindowsWineTest, CommandLineTextIsTakenRawLikeTheLinuxArguments) {
  const CommandLineCase cases[] = {
      {"no argument: usage text", {}, ""},
      {"bad flag", {"a9"}, " a9"},
      {"two leading blanks are removed", {"b5"}, "  b5"},
      {"a trailing blank stays: bad", {"a1 "}, " a1 "},
  };
  for (const CommandLineCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path linuxBoard = board(std::string("linux-") + c.what);
    const fs::path windowsBoard = board(std::string("windows-") + c.what);
    std::vector<std::string> linuxArgv = {kLinuxExe.string()};
    linuxArgv.insert(linuxArgv.end(), c.linuxArgs.begin(), c.linuxArgs.end());
    const PaneResult linux = runInPane(linuxArgv, linuxBoard);
    // cmd /c passes its text on as it stands; wine alone would join words with single blanks.
    std::vector<std::string> argv = wine();
    argv.insert(argv.end(), {"cmd", "/c", windowsPath(kWindowsExe) + c.windowsTail});
    const PaneResult windows = runInPane(argv, windowsBoard);
    expectSameScreens(linux, windows);
    EXPECT_EQ(readFile((windowsBoard / "ZARN.IDX").string()), readFile((linuxBoard / "ZARN.IDX").string()));
  }
}

// Wine draws its console on the terminal that standard output goes to, so
// with standard output in a file the screen cannot be seen there (on Windows
// CONOUT$ is the console window whatever standard output is). What can be
// seen: the file gets the plain-text copy of the screen, as the Linux zarn
// writes it but with Windows' line ends, CR LF, and the run is complete all
// the same.
TEST_F(WindowsWineTest, RedirectedStandardOutputGetsTheCopy) {
  const fs::path linuxBoard = board("linux");
  const fs::path windowsBoard = board("windows");
  const std::string output = (scratch_.path() / "stdout.txt").string();
  const std::string linuxOutput = (scratch_.path() / "linux-stdout.txt").string();
  const PaneResult linux = runInPane({kLinuxExe.string(), "a1"}, linuxBoard, linuxOutput);
  std::vector<std::string> argv = wine();
  argv.insert(argv.end(), {kWindowsExe.string(), "a1"});
  const PaneResult windows = runInPane(argv, windowsBoard, output);
  ASSERT_TRUE(windows.ended);
  EXPECT_NE(readFile(linuxOutput).find("\nFinished - 23 messages set to received.\n"), std::string::npos);
  EXPECT_TRUE(everyLineEndsInCrLf(readFile(output)));
  EXPECT_EQ(withLf(readFile(output)), readFile(linuxOutput));
  EXPECT_EQ(readFile((windowsBoard / "ZARN.IDX").string()), readFile((linuxBoard / "ZARN.IDX").string()));
  EXPECT_EQ(readFile((windowsBoard / "MSGHDR.BBS").string()), readFile((linuxBoard / "MSGHDR.BBS").string()));
}

// Wine shows a file without write permission as read-only. A rename over it
// would go through under Wine (not on Windows): the run is refused before
// the pass, with its reason, and no temporary is left.
TEST_F(WindowsWineTest, AReadOnlyProgressFileIsRefusedBeforeThePass) {
  const fs::path windowsBoard = board("windows");
  const fs::path idx = windowsBoard / "ZARN.IDX";
  fs::permissions(idx, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const fs::path errors = scratch_.path() / "stderr.txt";
  // Standard error to a file, where the reason of the failure goes.
  std::string command = "exec";
  for (const std::string& word : wine()) command += " '" + word + "'";
  command += " '" + kWindowsExe.string() + "' a1 2>'" + errors.string() + "'";
  const std::vector<std::string> argv = {"sh", "-c", command};
  const PaneResult windows = runInPane(argv, windowsBoard);
  fs::permissions(idx, fs::perms::owner_write, fs::perm_options::add);
  ASSERT_TRUE(windows.ended);
  EXPECT_EQ(windows.status, 1);
  EXPECT_NE(readFile(errors.string()).find("ZARN.IDX: the file is read-only"), std::string::npos)
      << readFile(errors.string());
  EXPECT_TRUE(everyLineEndsInCrLf(readFile(errors.string()))) << "the reason line, as Windows' text files";
  for (const char* name : {"ZARN.IDX", "MSGHDR.BBS"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readFile((windowsBoard / name).string()), readFile((kSampleBoard / name).string()));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(windowsBoard), fs::directory_iterator()),
            std::distance(fs::directory_iterator(kSampleBoard), fs::directory_iterator()))
      << "a temporary left";
}

TEST_F(WindowsWineTest, ConsoleDisplayUnitTestsPassInWinesConsole) {
  ZARN_REQUIRE_TOOL(fs::exists(kConsoleTest), kConsoleTest.string());
  const std::string output = (scratch_.path() / "console_test.txt").string();
  std::vector<std::string> argv = wine();
  argv.insert(argv.end(), {kConsoleTest.string(), "--gtest_filter=WindowsConsoleDisplayLiveTest.*"});
  const PaneResult run = runInPane(argv, scratch_.path(), output);
  ASSERT_TRUE(run.ended);
  const std::string report = readFile(output);
  EXPECT_EQ(run.status, 0) << report;
  EXPECT_NE(report.find("[  PASSED  ] 4 tests."), std::string::npos) << report;
  EXPECT_EQ(report.find("SKIPPED"), std::string::npos) << report;
}

}  // namespace
}  // namespace zarn::testing
