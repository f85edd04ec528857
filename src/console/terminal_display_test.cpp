#include "console/terminal_display.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace zarn {
namespace {

constexpr std::string_view kStart80x25 = "\033[?25l\033[?7l\033[1;24r";
constexpr std::string_view kGrey = "\033[0;37;40m";

TerminalSetup terminal(int rows, int columns, int startRow, int startColumn, bool utf8 = false,
                       bool newlineReturns = false) {
  TerminalSetup setup;
  setup.rows = rows;
  setup.columns = columns;
  setup.startRow = startRow;
  setup.startColumn = startColumn;
  setup.utf8 = utf8;
  setup.newlineReturns = newlineReturns;
  return setup;
}

/// A display writing into a pipe, and everything it sent.
class TerminalDisplayTest : public ::testing::Test {
 protected:
  TerminalDisplayTest() {
    if (pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~TerminalDisplayTest() override {
    display_.reset();
    close(fds_[0]);
    close(fds_[1]);
  }

  /// Opens the display and drops its start-up sequence.
  TerminalDisplay& open(TerminalSetup setup = {}) {
    display_ = std::make_unique<TerminalDisplay>(fds_[1], setup);
    display_->flush();
    sent();
    return *display_;
  }

  std::string sent() {
    std::string bytes;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fds_[0], chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(n));
    return bytes;
  }

  std::string flushed() {
    display_->flush();
    return sent();
  }

  int fds_[2];
  std::unique_ptr<TerminalDisplay> display_;
};

TEST_F(TerminalDisplayTest, PlacesTheWindowAndStartCursorByTerminalSize) {
  struct Case {
    int rows, columns, startRow, startColumn;
    std::string_view startSequence;
    int width, line, column;
  };
  const Case cases[] = {
      {25, 80, 1, 1, kStart80x25, 80, 1, 1},
      {25, 80, 25, 7, kStart80x25, 80, 25, 7},
      {30, 80, 10, 3, kStart80x25, 80, 10, 3},
      {30, 80, 30, 1, "\033[?25l\033[?7l\033[6;29r", 80, 25, 1},  // window moved down to the cursor
      {50, 132, 40, 100, "\033[?25l\033[?7l\033[16;39r", 80, 25, 80},
      {24, 80, 24, 1, kStart80x25, 80, 24, 1},                    // line 25 not shown
      {20, 80, 20, 1, "\033[?25l\033[?7l\033[1;20r", 80, 24, 1},  // bottom lines of the text area
      {20, 80, 1, 1, "\033[?25l\033[?7l\033[1;20r", 80, 5, 1},
      {25, 79, 1, 60, kStart80x25, 40, 1, 40},
      {25, 30, 2, 2, kStart80x25, 40, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.columns << " start " << c.startRow << "," << c.startColumn);
    TerminalDisplay display(fds_[1], terminal(c.rows, c.columns, c.startRow, c.startColumn));
    display.flush();
    EXPECT_EQ(sent(), c.startSequence);
    EXPECT_EQ(display.width(), c.width);
    EXPECT_EQ(display.startCursor().line, c.line);
    EXPECT_EQ(display.startCursor().column, c.column);
    display.restore({1, 1});
    sent();
  }
}

TEST_F(TerminalDisplayTest, SendsCursorMovesAndAttributesOnlyWhenTheyChange) {
  TerminalDisplay& display = open();
  display.cellsWritten(1, 1, "AB", 0x07);  // the region set-up left the cursor at the top left
  display.cellsWritten(1, 3, "CD", 0x07);
  EXPECT_EQ(flushed(), std::string(kGrey) + "ABCD");

  display.cellsWritten(1, 10, "X", 0x07);
  display.cellsWritten(2, 1, "Y", 0x1E);
  display.cellsWritten(5, 7, "Z", 0x1E);
  display.cellsWritten(5, 1, "W", 0x1E);
  EXPECT_EQ(flushed(), "\033[10GX\r\n\033[0;93;44mY\033[5;7HZ\rW");
}

TEST_F(TerminalDisplayTest, MapsPcColoursToTerminalColours) {
  struct Case {
    std::uint8_t attribute;
    std::string_view sgr;
  };
  const Case cases[] = {
      {0x07, "\033[0;37;40m"},   {0x0F, "\033[0;97;40m"},   {0x1E, "\033[0;93;44m"},
      {0x71, "\033[0;34;47m"},   {0x60, "\033[0;30;43m"},   {0x8C, "\033[0;91;40;5m"},
      {0x25, "\033[0;35;42m"},   {0x53, "\033[0;36;45m"},   {0x08, "\033[0;90;40m"},
  };
  TerminalDisplay& display = open();
  int column = 1;
  for (const Case& c : cases) {
    display.cellsWritten(1, column++, "x", c.attribute);
    EXPECT_EQ(flushed(), std::string(c.sgr) + "x") << int(c.attribute);
  }
}

TEST_F(TerminalDisplayTest, ScrollsWithOneLineFeedOnTheRegionsBottomRow) {
  TerminalDisplay& display = open();
  display.cellsWritten(24, 1, "A", 0x07);
  flushed();
  display.textAreaScrolled(0x07);
  display.cellsWritten(24, 1, "B", 0x07);  // LF left the cursor in column 2
  EXPECT_EQ(flushed(), "\n\rB");

  display.cellsWritten(3, 1, "C", 0x07);
  display.textAreaScrolled(0x17);  // the new line takes the attribute's background
  EXPECT_EQ(flushed(), "\033[3HC\033[0;37;44m\033[24H\n");
}

TEST_F(TerminalDisplayTest, TrustsTheTtyToReturnTheCarriageOnLineFeed) {
  TerminalDisplay& display = open(terminal(25, 80, 1, 1, false, true));
  display.cellsWritten(24, 1, "A", 0x07);
  display.textAreaScrolled(0x07);
  display.cellsWritten(24, 1, "B", 0x07);
  display.cellsWritten(1, 5, "C", 0x07);
  display.cellsWritten(2, 1, "D", 0x07);
  EXPECT_EQ(flushed(), "\033[24H" + std::string(kGrey) + "A\nB\033[1;5HC\nD");
}

TEST_F(TerminalDisplayTest, KeepsTheCursorOnTheLastColumnAfterWritingThere) {
  TerminalDisplay& display = open();
  display.cellsWritten(1, 75, "ABCDEF", 0x07);
  display.cellsWritten(1, 80, "G", 0x07);
  display.cellsWritten(2, 1, "H", 0x07);
  EXPECT_EQ(flushed(), "\033[75G" + std::string(kGrey) + "ABCDEFG\r\nH");
}

TEST_F(TerminalDisplayTest, DrawsNothingBeyondANarrowTerminal) {
  TerminalDisplay& display = open(terminal(25, 30, 1, 1));
  display.cellsWritten(1, 25, "ABCDEFGHIJ", 0x07);
  display.cellsWritten(1, 35, "XYZ", 0x07);
  display.cellsWritten(2, 1, "K", 0x07);
  EXPECT_EQ(flushed(), "\033[25G" + std::string(kGrey) + "ABCDEF\r\nK");
}

TEST_F(TerminalDisplayTest, TallTerminalUsesOnlyTheWindowBelowTheShellsRows) {
  TerminalDisplay& display = open(terminal(30, 80, 30, 1));
  display.cellsWritten(1, 1, "A", 0x07);
  display.cellsWritten(25, 1, "B", 0x07);
  EXPECT_EQ(flushed(), "\033[6H" + std::string(kGrey) + "A\033[30HB");

  display.screenCleared(0x10);
  // Down the rows by LF inside the region, never on its bottom row.
  std::string expected = "\033[0;30;44m\033[6H\033[K";
  for (int row = 7; row <= 29; ++row) expected += "\n\033[K";
  expected += "\033[30H\033[K";
  EXPECT_EQ(flushed(), expected);

  display.textAreaScrolled(0x10);
  EXPECT_EQ(flushed(), "\033[29H\n");
}

TEST_F(TerminalDisplayTest, ShortTerminalShowsTheBottomOfTheTextArea) {
  TerminalDisplay& display = open(terminal(20, 80, 20, 1));
  display.cellsWritten(4, 1, "hidden", 0x07);
  display.cellsWritten(25, 1, "hidden", 0x07);
  display.cellsWritten(5, 1, "A", 0x07);
  display.cellsWritten(24, 3, "B", 0x07);
  EXPECT_EQ(flushed(), std::string(kGrey) + "A\033[20;3HB");

  display.screenCleared(0x07);
  std::string expected = "\033[1H\033[K";
  for (int row = 2; row <= 20; ++row) expected += "\n\033[K";
  EXPECT_EQ(flushed(), expected);
}

TEST_F(TerminalDisplayTest, ClearsOnlyTheModelsColumnsOfAWideTerminal) {
  TerminalDisplay& display = open(terminal(25, 100, 1, 1));
  display.screenCleared(0x07);
  std::string cleared = flushed();
  EXPECT_EQ(cleared.substr(0, kGrey.size() + 11), std::string(kGrey) + "\033[80X\n\033[80X");
  EXPECT_EQ(cleared.find("\033[K"), std::string::npos);
}

TEST_F(TerminalDisplayTest, ShowsOtherCodesAsCp437GlyphsOrQuestionMarks) {
  TerminalDisplay& utf8 = open(terminal(25, 80, 1, 1, true));
  utf8.cellsWritten(1, 1, std::string_view("\x01\xB3\xE1\x7F\x00", 5), 0x07);
  utf8.cellsWritten(1, 6, "!", 0x07);
  EXPECT_EQ(flushed(), std::string(kGrey) + "\u263A\u2502\u00DF\u2302 !");

  TerminalDisplay& plain = open();
  plain.cellsWritten(1, 1, std::string_view("\x01\xB3\xE1\x7F\x00", 5), 0x07);
  plain.cellsWritten(1, 6, "!", 0x07);
  EXPECT_EQ(flushed(), std::string(kGrey) + std::string(5, '?') + "!");
}

TEST_F(TerminalDisplayTest, RestoreSendsPendingOutputThenResetsTheTerminalOnce) {
  TerminalDisplay& display = open();
  display.cellsWritten(3, 1, "A", 0x0F);
  display.restore({24, 10});
  EXPECT_EQ(sent(), "\033[3H\033[0;97;40mA\033[r\033[0m\033[?7h\033[24;10H\033[?25h");
  display.restore({1, 1});
  display.cellsWritten(1, 1, "B", 0x07);
  display.flush();
  EXPECT_EQ(sent(), "");
}

TEST_F(TerminalDisplayTest, RestorePutsTheCursorThroughTheWindow) {
  struct Case {
    int rows, startRow;
    CursorPosition cursor;
    std::string_view move;
  };
  const Case cases[] = {
      {30, 30, {25, 1}, "\033[30;1H"},
      {30, 30, {3, 7}, "\033[8;7H"},
      {20, 20, {24, 2}, "\033[20;2H"},
      {20, 20, {2, 2}, "\033[1;2H"},  // above the rows shown: the top row
  };
  for (const Case& c : cases) {
    TerminalDisplay& display = open(terminal(c.rows, 80, c.startRow, 1));
    display.restore(c.cursor);
    EXPECT_EQ(sent(), "\033[r\033[0m\033[?7h" + std::string(c.move) + "\033[?25h");
  }
}

TEST_F(TerminalDisplayTest, DestructionRestoresAtTheModelsCursor) {
  TerminalDisplay& display = open();
  display.cellsWritten(2, 5, "ABC", 0x07);
  display.cursorPlaced({3, 1});
  display_.reset();
  EXPECT_EQ(sent(), "\033[2;5H" + std::string(kGrey) + "ABC\033[r\033[0m\033[?7h\033[3;1H\033[?25h");
}

TEST_F(TerminalDisplayTest, BeepSendsWhatWasWrittenBeforeTheBell) {
  TerminalDisplay& display = open();
  display.cellsWritten(1, 1, "A", 0x07);
  display.beep();
  display.beep();
  EXPECT_EQ(sent(), std::string(kGrey) + "A\a\a");
}

TEST_F(TerminalDisplayTest, HoldsSmallOutputButSendsPastTheThresholdOrInterval) {
  TerminalDisplay& display = open();
  display.cellsWritten(1, 1, "A", 0x07);
  EXPECT_EQ(sent(), "");  // buffered

  std::string line(80, 'x');
  for (int i = 0; i < 60; ++i) display.cellsWritten(1 + i % 24, 1, line, 0x07);
  EXPECT_GE(sent().size(), TerminalDisplay::kFlushThreshold);

  display.flush();
  sent();
  display.cellsWritten(12, 1, "B", 0x07);  // the 60th line went to line 12
  std::this_thread::sleep_for(TerminalDisplay::kFlushInterval + std::chrono::milliseconds(20));
  display.cellsWritten(12, 2, "C", 0x07);
  EXPECT_EQ(sent(), "\rBC");
}

TEST_F(TerminalDisplayTest, OutputHeldBackGoesOutWithinTheIntervalEvenWithoutMoreOutput) {
  TerminalDisplay& display = open();
  display.flush();
  sent();
  display.cellsWritten(3, 1, "Searching", 0x07);
  EXPECT_EQ(sent(), "");  // held: the last send was just now
  // Nothing more is written (a long search): the timer must send it anyway.
  std::this_thread::sleep_for(TerminalDisplay::kFlushInterval * 3);
  EXPECT_EQ(sent(), "\033[3H" + std::string(kGrey) + "Searching");
  display.restore({3, 10});
  // After the restore no timer is left behind to end the process.
  std::this_thread::sleep_for(TerminalDisplay::kFlushInterval * 2);
}

/// Runs body in a child process writing to a fresh pipe; returns what it
/// sent and its wait status.
std::pair<std::string, int> inChild(void (*body)(int fd)) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    body(fds[1]);
    _exit(99);
  }
  close(fds[1]);
  std::string bytes;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return {bytes, status};
}

TEST(TerminalDisplaySignalTest, TerminatingSignalRestoresTheTerminalAndKills) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    static int chosen;
    chosen = signal;
    auto [bytes, status] = inChild([](int fd) {
      TerminalDisplay display(fd, {});
      display.cellsWritten(4, 1, "AB", 0x07);
      display.cursorPlaced({4, 3});
      raise(chosen);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << signal;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(bytes, std::string(kStart80x25) + "\033[4H" + std::string(kGrey) +
                         "AB\033[r\033[0m\033[?7h\033[4;3H\033[?25h");
  }
}

TEST(TerminalDisplaySignalTest, SignalLeavesTheCursorWhereTheModelPutItNotBehindTheText) {
  // A line end moves only the model's cursor: the shell must continue on the next line.
  auto [bytes, status] = inChild([](int fd) {
    TerminalDisplay display(fd, {});
    display.cellsWritten(4, 1, "AB", 0x07);
    display.cursorPlaced({5, 1});
    raise(SIGTERM);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(bytes, std::string(kStart80x25) + "\033[4H" + std::string(kGrey) +
                       "AB\033[r\033[0m\033[?7h\033[5;1H\033[?25h");
}

TEST(TerminalDisplaySignalTest, IgnoredSignalStaysIgnored) {
  auto [bytes, status] = inChild([](int fd) {
    signal(SIGINT, SIG_IGN);
    TerminalDisplay display(fd, {});
    raise(SIGINT);
    display.restore({1, 1});
    _exit(7);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(bytes, std::string(kStart80x25) + "\033[r\033[0m\033[?7h\033[1;1H\033[?25h");
}

TEST(TerminalDisplaySignalTest, SignalsGoBackToTheirOldHandlingAfterRestore) {
  auto [bytes, status] = inChild([](int fd) {
    TerminalDisplay display(fd, {});
    display.restore({1, 1});
    raise(SIGTERM);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(bytes, std::string(kStart80x25) + "\033[r\033[0m\033[?7h\033[1;1H\033[?25h");  // restored once
}

}  // namespace
}  // namespace zarn
