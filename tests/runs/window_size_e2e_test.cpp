// The whole window is ZARN's screen, whatever the terminal's size. A pane is
// filled with earlier output as wide as the window, the shell's command line
// "$ zarn a1" is its last text, and zarn a1 runs on the typical board: the
// window while ZARN has it (the bytes up to the give-back, shown again in a
// pane prepared alike) and after, and what the scrollback keeps. A terminal
// too small for the screen shows the plain-text copy, every line whole. The
// same in GNU screen at one larger size.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/run_driver.h"
#include "runs/run_support.h"
#include "support/shell_quote.h"
#include "support/temp_dir.h"
#include "support/test_wrapper.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCommandLine = "$ zarn a1";

/// Earlier output: numbered lines one column short of the width, so that
/// none wraps, enough of them to fill the window and more.
std::vector<std::string> earlierLines(int width, int height) {
  std::vector<std::string> lines;
  for (int n = 1; n <= height + 5; ++n) {
    std::string line = "earlier " + std::to_string(n) + " ";
    while (static_cast<int>(line.size()) < width - 1) line += static_cast<char>('a' + (n + line.size()) % 26);
    lines.push_back(line.substr(0, static_cast<std::size_t>(width - 1)));
  }
  return lines;
}

/// The earlier lines, then the command line as the shell leaves it once
/// Enter is pressed: the cursor at column 1 of the last row.
std::string earlierOutput(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text + std::string(kCommandLine) + "\n";
}

/// The screen of zarn a1 on the typical board, from line 1, on 80 columns
/// or (narrower windows) on 40.
std::vector<std::string> typicalScreen(int width) {
  std::vector<std::string> screen = {std::string(kBanner), ""};
  if (width >= 80) {
    screen.insert(screen.end(), kTypicalFromLine3.begin(), kTypicalFromLine3.end());
  } else {
    screen.insert(screen.end(), {"Reading in user names... 3 people have", "A1 set",
                                 "Searching for last message processed....", "  345", "Setting received bits...",
                                 " 345           350", " 400", "Finished - 3 messages set to received."});
  }
  return screen;
}

/// What the scrollback must hold after a screen was drawn: every earlier
/// line in order, then the command line (and the empty line of ZARN's first
/// line end, which trimmedAll drops).
std::vector<std::string> keptAbove(const std::vector<std::string>& earlier) {
  std::vector<std::string> kept = earlier;
  kept.emplace_back(kCommandLine);
  return kept;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

std::vector<std::string> trimmedAll(std::vector<std::string> lines) {
  for (std::string& line : lines) line = trimmed(line);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

/// Lines compared one by one, so that a failure names the first that differs.
void expectLines(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    const std::string g = i < got.size() ? got[i] : "(none)";
    const std::string w = i < want.size() ? want[i] : "(none)";
    if (g != w) {
      ADD_FAILURE() << "line " << i + 1 << " of " << got.size() << " (" << want.size() << " wanted): [" << g
                    << "], wanted [" << w << "]";
      return;
    }
  }
}

/// The visible rows show the typical screen from row 1 and nothing else,
/// across the whole width.
void expectOnlyTheScreen(const std::vector<std::string>& rows, int width, int height) {
  const std::vector<std::string> screen = typicalScreen(width);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(height));
  for (int row = 1; row <= height; ++row) {
    std::string expected = static_cast<std::size_t>(row) <= screen.size() ? screen[row - 1] : "";
    expected.resize(static_cast<std::size_t>(width), ' ');
    EXPECT_EQ(rows[row - 1], expected) << "row " << row;
  }
}

struct WindowCase {
  int width, height;
  bool drawn;  // a screen is drawn; otherwise the terminal gets the plain-text copy
};

std::ostream& operator<<(std::ostream& out, const WindowCase& c) { return out << c.width << "x" << c.height; }

class WindowSizeE2eTest : public ::testing::TestWithParam<WindowCase> {
 protected:
  void SetUp() override { ZARN_REQUIRE_TOOL(TmuxSession::available(), "tmux"); }

  PaneRun paneRun(const std::vector<std::string>& argv) const {
    PaneRun run;
    run.argv = argv;
    run.filler = false;
    run.earlierOutput = earlierOutput(earlierLines(GetParam().width, GetParam().height));
    run.history = 2000;
    run.startRow = GetParam().height;
    run.startColumn = 1;
    run.timeout = allowForWrapper(std::chrono::seconds(20));
    return run;
  }
};

TEST_P(WindowSizeE2eTest, TheWholeWindowIsTheScreenAndTheScrollbackKeepsTheEarlierOutput) {
  const WindowCase& c = GetParam();
  const std::vector<std::string> earlier = earlierLines(c.width, c.height);
  TempDir board;
  writeBoard(board.path().string(), typicalBoard());
  TmuxSession session(c.width, c.height);
  PaneRun run = paneRun(underTestWrapper({ZARN_BINARY, "a1"}));
  run.directory = board.path();
  ASSERT_TRUE(session.run(run));
  EXPECT_EQ(session.exitStatus(), 0);
  EXPECT_EQ(session.errorOutput(), "");

  if (!c.drawn) {
    // The copy follows the command line as any program's output would, each
    // line whole (wrapped by the terminal, joined again by the capture).
    expectPlainText(withoutTtyCarriageReturns(session.rawOutput()));
    std::vector<std::string> expected = earlier;
    expected.emplace_back(kCommandLine);
    for (const std::string& line : typicalScreen(80)) expected.push_back(line);
    expectLines(trimmedAll(session.allLines()), expected);
    const PaneCursor cursor = session.cursor();
    EXPECT_EQ(cursor.x, 0);
    EXPECT_EQ(cursor.y, c.height - 1);
    return;
  }

  // After the run: the screen alone, the prompt's place right below it.
  expectOnlyTheScreen(session.screenRows(), c.width, c.height);
  const PaneCursor cursor = session.cursor();
  EXPECT_EQ(cursor.x, 0);
  EXPECT_EQ(cursor.y, static_cast<int>(typicalScreen(c.width).size()));
  EXPECT_TRUE(cursor.visible);
  expectLines(trimmedAll(session.history()), keptAbove(earlier));

  // While ZARN has the terminal: everything it sent before giving it back.
  std::string held = session.rawOutput();
  const std::size_t giveBack = held.rfind("\033[r\033[0m\033[?7h");
  ASSERT_NE(giveBack, std::string::npos);
  held.resize(giveBack);
  // The cursor question: an answer would land in the replaying pane's input.
  for (std::size_t at; (at = held.find("\033[6n")) != std::string::npos;) held.erase(at, 4);
  TempDir replayFiles;
  writeFile(replayFiles.file("held"), held);
  TmuxSession replay(c.width, c.height);
  ASSERT_TRUE(replay.run(paneRun({"cat", replayFiles.file("held")})));
  expectOnlyTheScreen(replay.screenRows(), c.width, c.height);
  EXPECT_FALSE(replay.cursor().visible);
  expectLines(trimmedAll(replay.history()), keptAbove(earlier));
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowSizeE2eTest,
                         ::testing::Values(WindowCase{132, 50, true}, WindowCase{110, 35, true},
                                           WindowCase{80, 24, true}, WindowCase{40, 25, true},
                                           WindowCase{20, 10, false}, WindowCase{39, 30, false},
                                           WindowCase{80, 23, false}),
                         [](const ::testing::TestParamInfo<WindowCase>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// GNU screen, a terminal of its own kind, in a pane of a private tmux server
// (a detached screen keeps 80x24) with its sessions in a folder of the
// test's own; zarn runs in its window, and hardcopy -h reads its scrollback
// and screen.
bool screenAvailable() {
  return runCapturing(fs::current_path(), {"screen", "-v"}, {}, false).out.starts_with("Screen version");
}

/// Ends the screen session whatever the test's outcome: it would outlive its display.
class ScreenSession {
 public:
  ScreenSession(const fs::path& sockets, std::string name) : sockets_(sockets), name_(std::move(name)) {}
  ~ScreenSession() { command({"-X", "quit"}); }
  ScreenSession(const ScreenSession&) = delete;
  ScreenSession& operator=(const ScreenSession&) = delete;

  DetachedRun command(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"screen", "-S", name_};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCapturing(sockets_, argv, {"env", "SCREENDIR=" + sockets_.string()}, false);
  }
  const std::string& name() const { return name_; }

 private:
  fs::path sockets_;
  std::string name_;
};

bool waitForFile(const fs::path& path, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(GnuScreenE2eTest, TheWholeWindowIsTheScreenAndTheScrollbackKeepsTheEarlierOutput) {
  ZARN_REQUIRE_TOOL(TmuxSession::available(), "tmux");
  ZARN_REQUIRE_TOOL(screenAvailable(), "screen");
  constexpr int kWidth = 132;
  constexpr int kHeight = 50;
  const std::vector<std::string> earlier = earlierLines(kWidth, kHeight);
  TempDir board;
  writeBoard(board.path().string(), typicalBoard());
  TempDir files;
  const fs::path sockets = files.path() / "sockets";
  fs::create_directory(sockets);
  fs::permissions(sockets, fs::perms::owner_all);  // screen wants its folder private
  writeFile(files.file("screenrc"), "startup_message off\ndefscrollback 2000\n");
  writeFile(files.file("earlier"), earlierOutput(earlier));
  std::string command;
  for (const std::string& word : underTestWrapper({ZARN_BINARY, "a1"})) command += shellQuote(word) + " ";
  writeFile(files.file("window.sh"), ": > " + shellQuote(files.file("ready")) + "\n" +
                                         "while [ ! -e " + shellQuote(files.file("go")) + " ]; do sleep 0.01; done\n" +
                                         "cat " + shellQuote(files.file("earlier")) + "\n" +
                                         "cd " + shellQuote(board.path().string()) + "\n" + command + "\n" +
                                         "echo $? > " + shellQuote(files.file("status.tmp")) + "\n" +
                                         "mv " + shellQuote(files.file("status.tmp")) + " " +
                                         shellQuote(files.file("status")) + "\n" + "exec sleep 100000\n");

  ScreenSession screen(sockets, "zarn-" + std::to_string(getpid()));
  TmuxSession outer(kWidth, kHeight);
  PaneRun pane;
  pane.argv = {"env", "SCREENDIR=" + sockets.string(), "screen", "-c", files.file("screenrc"), "-S", screen.name(),
               "sh", files.file("window.sh")};
  pane.filler = false;
  ASSERT_TRUE(outer.start(pane));
  ASSERT_TRUE(waitForFile(files.path() / "ready", std::chrono::seconds(20)));
  writeFile(files.file("go"), "");
  ASSERT_TRUE(waitForFile(files.path() / "status", allowForWrapper(std::chrono::seconds(20))));
  EXPECT_EQ(readFile(files.file("status")), "0\n");

  ASSERT_EQ(screen.command({"-X", "hardcopy", "-h", files.file("hardcopy")}).status, 0);
  ASSERT_TRUE(waitForFile(files.path() / "hardcopy", std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // written in one go, but not at once
  std::vector<std::string> lines;
  {
    const std::string text = readFile(files.file("hardcopy"));
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
      lines.push_back(trimmed(text.substr(from, end - from)));
  }
  // The last kHeight lines are the window: the screen alone.
  ASSERT_GE(lines.size(), static_cast<std::size_t>(kHeight));
  const std::vector<std::string> window(lines.end() - kHeight, lines.end());
  std::vector<std::string> expected = typicalScreen(kWidth);
  expected.resize(kHeight);
  expectLines(window, expected);
  expectLines(trimmedAll(std::vector<std::string>(lines.begin(), lines.end() - kHeight)), keptAbove(earlier));
  // The cursor below the last line, as the outer terminal shows it.
  const PaneCursor cursor = outer.cursor();
  EXPECT_EQ(cursor.x, 0);
  EXPECT_EQ(cursor.y, static_cast<int>(typicalScreen(kWidth).size()));
  EXPECT_TRUE(cursor.visible);
}

}  // namespace
}  // namespace zarn::testing
