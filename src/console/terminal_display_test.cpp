#include "console/terminal_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "base/before_wait.h"
#include "base/signals.h"
#include "console/console.h"
#include "console/cp437_glyphs.h"
#include "console/screen_model.h"
#include "support/caught_signals.h"
#include "support/mirror_display.h"
#include "support/random_output.h"
#include "support/terminal_screen.h"

namespace zarn {
namespace {

using testing::ScreenCell;
using testing::TerminalScreen;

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

/// Reads everything waiting in a non-blocking pipe.
std::string drain(int fd) {
  std::string bytes;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(n));
  return bytes;
}

using Clock = std::chrono::steady_clock;

/// PC colour order to ANSI order, to say what a PC attribute must look like.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
ScreenCell shownAs(char32_t glyph, std::uint8_t attribute) {
  const int foreground = attribute & 0x0F;
  return {glyph, (foreground & 8) + kAnsi[foreground & 7], kAnsi[(attribute >> 4) & 7], (attribute & 0x80) != 0};
}

/// The same look: a blank shows its background only.
::testing::AssertionResult sameCell(const ScreenCell& got, const ScreenCell& want) {
  const bool blank = want.glyph == U' ';
  if (got.glyph == want.glyph && got.background == want.background &&
      (blank || (got.foreground == want.foreground && got.blink == want.blink)))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "shows U+" << std::hex << static_cast<unsigned>(got.glyph) << std::dec << " "
                                       << got.foreground << "/" << got.background << (got.blink ? " blink" : "")
                                       << ", wanted U+" << std::hex << static_cast<unsigned>(want.glyph) << std::dec
                                       << " " << want.foreground << "/" << want.background
                                       << (want.blink ? " blink" : "");
}

/// The terminal as a shell wants it: cursor shown at row, column, no scroll
/// region, auto-wrap on, default colours.
void expectGivenBack(const TerminalScreen& screen, int row, int column) {
  EXPECT_EQ(screen.cursorRow(), row);
  EXPECT_EQ(screen.cursorColumn(), column);
  EXPECT_TRUE(screen.cursorVisible());
  EXPECT_TRUE(screen.autoWrap());
  EXPECT_EQ(screen.regionTop(), 1);
  EXPECT_EQ(screen.regionBottom(), screen.rows());
  EXPECT_TRUE(sameCell(screen.pen(), ScreenCell{}));
  EXPECT_TRUE(screen.unknown().empty());
}

/// A display writing into a pipe, and a terminal screen showing what it sent.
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

  TerminalDisplay& open(const TerminalSetup& setup = {}) {
    display_ = std::make_unique<TerminalDisplay>(fds_[1], setup);
    screen_ = std::make_unique<TerminalScreen>(setup.rows, setup.columns, setup.newlineReturns);
    return *display_;
  }

  /// Text written just after a send: what of it went out at once, and whether
  /// the display had to hold it back. It must only while less than the flush
  /// interval has passed since the send: on a loaded machine the interval may
  /// be over before the next line runs.
  struct RightAfterASend {
    std::string sent;
    bool mustHold;
  };
  RightAfterASend writeRightAfterASend(int line, int column, std::string_view text) {
    const Clock::time_point sentBy = Clock::now();
    display_->flush();
    drain(fds_[0]);
    display_->cellsWritten(line, column, text, 0x07);
    std::string sent = drain(fds_[0]);
    return {std::move(sent), Clock::now() - sentBy < TerminalDisplay::kFlushInterval};
  }

  /// Flushes and lets the screen take what was sent.
  const TerminalScreen& shown() {
    if (display_) display_->flush();
    screen_->feed(drain(fds_[0]));
    return *screen_;
  }

  int fds_[2];
  std::unique_ptr<TerminalDisplay> display_;
  std::unique_ptr<TerminalScreen> screen_;
};

TEST_F(TerminalDisplayTest, StartUpPlacesTheWindowAndStartCursorByTerminalSize) {
  const struct {
    int rows, columns, startRow, startColumn;
    int regionTop, regionBottom;
    int width, line, column;
  } cases[] = {
      {25, 80, 1, 1, 1, 24, 80, 1, 1},
      {25, 80, 25, 7, 1, 24, 80, 25, 7},
      {30, 80, 10, 3, 1, 24, 80, 10, 3},
      {30, 80, 30, 1, 1, 29, 80, 25, 1},     // window moved down to the cursor, region from the top
      {50, 132, 40, 100, 1, 39, 80, 25, 80},
      {24, 80, 24, 1, 1, 24, 80, 24, 1},     // line 25 not shown
      {20, 80, 20, 1, 1, 20, 80, 24, 1},     // bottom lines of the text area
      {20, 80, 1, 1, 1, 20, 80, 5, 1},
      {25, 79, 1, 60, 1, 24, 40, 1, 40},
      {25, 30, 2, 2, 1, 24, 40, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.columns << " start " << c.startRow << "," << c.startColumn);
    TerminalDisplay& display = open(terminal(c.rows, c.columns, c.startRow, c.startColumn));
    const TerminalScreen& screen = shown();
    EXPECT_EQ(screen.regionTop(), c.regionTop);
    EXPECT_EQ(screen.regionBottom(), c.regionBottom);
    EXPECT_FALSE(screen.cursorVisible());
    EXPECT_FALSE(screen.autoWrap());
    EXPECT_TRUE(screen.unknown().empty());
    EXPECT_EQ(display.width(), c.width);
    EXPECT_EQ(display.startCursor().line, c.line);
    EXPECT_EQ(display.startCursor().column, c.column);
    display_.reset();
  }
}

/// One sequence of everything the console does: zones, colours, clearing,
/// scrolling, long texts, line 25, and a run ending wrap pending.
void everything(ScreenModel& model) {
  model.writeText("before the clear");
  model.lineEnd();
  model.clearScreen();
  model.setColour(15, 0);
  model.writeText("ZARN banner");
  model.setColour(7, 0);
  model.lineEnd();
  for (int i = 0; i < 40; ++i) {
    model.setColour(i % 32, i % 8);
    model.writeNumber(i * 997 - 20000);
    model.nextZone();
  }
  model.setColour(14, 1);
  model.clearScreen();
  model.writeText(std::string(100, 'L'));
  model.lineEnd();
  for (int i = 0; i < 30; ++i) {
    model.setColour(i % 16, (i / 2) % 8);
    model.writeText("scrolled " + std::to_string(i));
    model.lineEnd();
  }
  model.setColour(7, 0);
  model.writeText(std::string(static_cast<std::size_t>(model.width() - 4), 'x'));
  model.writeText("PEND");
}

TEST_F(TerminalDisplayTest, TheTerminalShowsTheModelThroughTheWindow) {
  const struct {
    int rows, columns, startRow;
  } cases[] = {{25, 80, 1}, {25, 80, 25}, {30, 80, 30}, {30, 80, 8}, {24, 80, 24}, {20, 80, 20},
               {25, 100, 1}, {25, 40, 3}, {25, 30, 1}, {50, 132, 50}};
  for (const auto& c : cases) {
    for (const bool newlineReturns : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.columns << " start row " << c.startRow
                                      << (newlineReturns ? " ONLCR" : ""));
      TerminalDisplay& display = open(terminal(c.rows, c.columns, c.startRow, 1, false, newlineReturns));
      testing::TeeDisplay tee(display);
      ScreenModel model(display.width(), display.startCursor(), tee);
      everything(model);
      const TerminalScreen& screen = shown();
      ASSERT_TRUE(screen.unknown().empty()) << screen.unknown().front();
      const int offset = display.offset();
      for (int row = 1; row <= c.rows; ++row) {
        const int line = row - offset;
        for (int column = 1; column <= std::min(c.columns, display.width()); ++column) {
          const ScreenCell& got = screen.cell(row, column);
          if (line < 1 || line > kScreenLines) {
            ASSERT_EQ(got.glyph, U' ') << "row " << row << " is outside the window, cleared with it";
            continue;
          }
          const testing::Cell& want = tee.cell(line, column);
          ASSERT_TRUE(sameCell(got, shownAs(want.character, want.attribute))) << "row " << row << " column " << column;
        }
      }
      for (int row = 1; row <= c.rows; ++row)
        for (int column = display.width() + 1; column <= c.columns; ++column)
          ASSERT_EQ(screen.cell(row, column).glyph, U' ') << "row " << row << " column " << column << " is right of W";
      // everything() ends on the line it last wrote: the shell goes on below
      // it, the terminal scrolled when that line is its last row.
      const int lastRow = std::min(model.visibleCursor().line + offset, c.rows);
      const int below = std::min(lastRow + 1, c.rows);
      display.restore(model.visibleCursor());
      const TerminalScreen& after = shown();
      EXPECT_EQ(after.cursorRow(), below);
      EXPECT_EQ(after.cursorColumn(), 1);
      EXPECT_EQ(after.text(below - 1).substr(0, 4), "xxxx") << "ZARN's last line stands right above the cursor";
      display_.reset();
    }
  }
}

TEST_F(TerminalDisplayTest, TheTerminalShowsWhatTheModelReportedAfterRandomOutput) {
  // After every step the terminal's rows in the window show the mirror's
  // cells: what the console meant, whatever the display made of it.
  const struct {
    int rows, columns, startRow;
    bool utf8;
  } cases[] = {{25, 80, 25, false}, {30, 80, 8, true}, {24, 80, 24, true}, {25, 50, 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.columns << " start row " << c.startRow
                                      << (c.utf8 ? " UTF-8" : ""));
    std::mt19937 random(20240611);
    TerminalDisplay& display = open(terminal(c.rows, c.columns, c.startRow, 1, c.utf8));
    // A blank terminal: a cell nothing was written to yet looks as the mirror's.
    screen_->feed(std::string(static_cast<std::size_t>(c.rows * c.columns), ' ') + "\033[H");
    testing::TeeDisplay tee(display);
    ScreenModel model(display.width(), display.startCursor(), tee);
    for (int step = 0; step < 2000; ++step) {
      testing::writeRandomly(model, random);
      const TerminalScreen& screen = shown();
      ASSERT_TRUE(screen.unknown().empty()) << screen.unknown().front();
      const int offset = display.offset();
      for (int line = std::max(1, 1 - offset); line <= std::min(kScreenLines, c.rows - offset); ++line) {
        for (int column = 1; column <= display.width(); ++column) {
          const testing::Cell& meant = tee.cell(line, column);
          const char32_t glyph = meant.character >= 32 && meant.character <= 126 ? meant.character
                                 : c.utf8                                      ? cp437Glyph(meant.character)
                                                                               : U'?';
          const ScreenCell want = shownAs(glyph, meant.attribute);
          const ScreenCell& got = screen.cell(line + offset, column);
          ASSERT_TRUE(sameCell(got, want)) << "step " << step << ", line " << line << " column " << column;
        }
      }
    }
    display_.reset();
  }
}

TEST_F(TerminalDisplayTest, ClearingScrollsTheRowsInUseIntoTheScrollbackAndBlanksTheWholeWindow) {
  const struct {
    int rows, columns, startRow;
    int kept;  // filler rows 1..kept go to the scrollback (a cursor at column 1 ends the text above it)
    int startColumn;
  } cases[] = {{25, 80, 25, 25, 3}, {25, 80, 1, 1, 2}, {25, 80, 1, 0, 1}, {50, 132, 50, 50, 9},
               {50, 132, 50, 49, 1}, {35, 110, 12, 11, 1}, {24, 80, 24, 24, 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.columns << " start " << c.startRow << "," << c.startColumn);
    TerminalDisplay& display = open(terminal(c.rows, c.columns, c.startRow, c.startColumn));
    display.screenCleared(0x1E);
    display.cellsWritten(1, 1, "top", 0x07);
    const TerminalScreen& screen = shown();
    ASSERT_TRUE(screen.unknown().empty()) << screen.unknown().front();
    ASSERT_EQ(screen.scrollback().size(), static_cast<std::size_t>(c.kept));
    for (int row = 1; row <= c.kept; ++row)
      EXPECT_EQ(screen.scrollback()[row - 1], std::string(static_cast<std::size_t>(c.columns), 'a' + (row - 1) % 26));
    EXPECT_EQ(screen.text(1), "top" + std::string(static_cast<std::size_t>(c.columns) - 3, ' '));
    for (int row = 2; row <= c.rows; ++row) {
      EXPECT_EQ(screen.text(row), std::string(static_cast<std::size_t>(c.columns), ' ')) << "row " << row;
      EXPECT_EQ(screen.cell(row, c.columns).background, 4) << "row " << row << " in the clearing colour";
    }
    EXPECT_EQ(screen.regionTop(), 1);
    EXPECT_EQ(screen.regionBottom(), std::min(c.rows, kTextAreaLines));

    // A second clear keeps what the first screen showed, and nothing more.
    display.cellsWritten(3, 1, "third", 0x07);
    display.screenCleared(0x07);
    const TerminalScreen& again = shown();
    ASSERT_EQ(again.scrollback().size(), static_cast<std::size_t>(c.kept + 3));
    EXPECT_EQ(again.scrollback()[c.kept].substr(0, 4), "top ");
    EXPECT_EQ(again.scrollback()[c.kept + 2].substr(0, 6), "third ");
    display_.reset();
  }
}

TEST_F(TerminalDisplayTest, TheWireCarriesOnlyTheChanges) {
  // Bytes, not the screen: this is what a slow line pays for.
  TerminalDisplay& display = open();
  display.flush();
  drain(fds_[0]);
  display.cellsWritten(1, 1, "AB", 0x07);  // the region set-up left the cursor at the top left
  display.cellsWritten(1, 3, "CD", 0x07);
  display.cellsWritten(1, 10, "X", 0x07);
  display.cellsWritten(2, 1, "Y", 0x1E);
  display.cellsWritten(5, 7, "Z", 0x1E);
  display.cellsWritten(5, 1, "W", 0x1E);
  display.cellsWritten(24, 1, "V", 0x1E);
  display.textAreaScrolled(0x1E);  // one LF on the region's bottom row
  display.cellsWritten(24, 1, "U", 0x1E);
  display.flush();
  EXPECT_EQ(drain(fds_[0]), "\033[0;37;40mABCD\033[10GX\r\n\033[0;93;44mY\033[5;7HZ\rW\033[24HV\n\rU");
}

TEST_F(TerminalDisplayTest, OtherCodesShowAsCp437GlyphsOrQuestionMarks) {
  const std::string_view codes("\x01\xB3\xE1\x7F\x00", 5);
  open(terminal(25, 80, 1, 1, true)).cellsWritten(1, 1, codes, 0x07);
  EXPECT_EQ(shown().text(1).substr(0, 13), "\u263A\u2502\u00DF\u2302 a");
  display_.reset();
  open().cellsWritten(1, 1, codes, 0x07);
  EXPECT_EQ(shown().text(1).substr(0, 6), "?????a");
}

TEST_F(TerminalDisplayTest, RestoreLeavesTheTerminalAsFoundWithTheCursorBelowZarnsLastLine) {
  const struct {
    int rows, startRow;
    int written;  // the model line "A" is written on
    CursorPosition cursor;
    int row, column;
    int rowOfA;   // where "A" stands after the restore
  } cases[] = {
      {25, 1, 3, {24, 10}, 24, 10, 3},  // below ZARN's last line: the model's cursor
      {30, 30, 3, {25, 1}, 30, 1, 8},
      {30, 30, 3, {3, 7}, 9, 1, 8},      // on ZARN's last line: column 1 of the row below
      {25, 1, 5, {2, 40}, 6, 1, 5},      // above it: the same
      {25, 1, 25, {24, 1}, 25, 1, 24},   // the terminal's last row: scrolled up one
      {30, 30, 25, {24, 9}, 30, 1, 29},
      {20, 20, 24, {24, 2}, 20, 1, 19},
      {20, 20, 3, {24, 2}, 20, 2, 0},    // written above the rows shown: nothing of ZARN's to stay below
      {20, 20, 3, {2, 2}, 1, 2, 0},      // the cursor too: the top row
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << " rows, A on line " << c.written << ", cursor " << c.cursor.line
                                      << "," << c.cursor.column);
    TerminalDisplay& display = open(terminal(c.rows, 80, c.startRow, 1));
    display.cellsWritten(c.written, 1, "A", 0x1F);
    display.restore(c.cursor);
    const TerminalScreen& screen = shown();
    expectGivenBack(screen, c.row, c.column);
    if (c.rowOfA > 0) {
      EXPECT_EQ(screen.text(c.rowOfA).substr(0, 1), "A");
    }
    display.restore({1, 1});
    display.cellsWritten(1, 1, "B", 0x07);
    display.flush();
    EXPECT_EQ(drain(fds_[0]), "") << "restored once, and nothing after it";
    display_.reset();
  }
}

TEST_F(TerminalDisplayTest, DestructionRestoresAtTheModelsCursor) {
  TerminalDisplay& display = open();
  display.cellsWritten(2, 5, "ABC", 0x07);
  display.cursorPlaced({3, 1});  // a line end moves only the model's cursor
  display_.reset();
  const TerminalScreen& screen = shown();
  EXPECT_EQ(screen.text(2).substr(0, 8), "bbbbABCb");
  EXPECT_EQ(screen.cursorRow(), 3);
  EXPECT_EQ(screen.cursorColumn(), 1);
  EXPECT_TRUE(screen.cursorVisible());
}

TEST_F(TerminalDisplayTest, BeepSendsWhatWasWrittenBeforeTheBell) {
  TerminalDisplay& display = open();
  display.flush();
  drain(fds_[0]);
  display.cellsWritten(1, 1, "A", 0x07);
  display.beep();
  display.beep();
  const std::string bytes = drain(fds_[0]);
  EXPECT_EQ(bytes.substr(bytes.size() - 3), "A\a\a");
}

TEST_F(TerminalDisplayTest, HoldsSmallOutputButSendsPastTheThresholdOrInterval) {
  TerminalDisplay& display = open();
  const RightAfterASend a = writeRightAfterASend(1, 1, "A");
  if (a.mustHold) {
    EXPECT_EQ(a.sent, "");  // buffered
  }

  const std::string line(80, 'x');
  for (int i = 0; i < 60; ++i) display.cellsWritten(1 + i % 24, 1, line, 0x07);
  EXPECT_GE(drain(fds_[0]).size(), TerminalDisplay::kFlushThreshold);

  display.flush();
  drain(fds_[0]);
  display.cellsWritten(12, 1, "B", 0x07);  // the 60th line went to line 12
  std::this_thread::sleep_for(TerminalDisplay::kFlushInterval + std::chrono::milliseconds(20));
  display.cellsWritten(12, 2, "C", 0x07);
  EXPECT_EQ(drain(fds_[0]), "\rBC");
}

TEST_F(TerminalDisplayTest, BeforeShowRunsBeforeAnyByteOfASendAndOnlyForOne) {
  TerminalDisplay& display = open();
  display.flush();
  drain(fds_[0]);
  struct Seen {
    int fd;
    std::vector<std::string> waiting;  // what the terminal had been sent as each send began
  } seen{fds_[0], {}};
  setBeforeShow([](void* context) { static_cast<Seen*>(context)->waiting.push_back(drain(static_cast<Seen*>(context)->fd)); },
                &seen);
  display.cellsWritten(1, 1, "A", 0x07);
  display.flush();
  display.flush();  // nothing unsent: no send
  dropBeforeShow(&seen);
  EXPECT_EQ(seen.waiting, std::vector<std::string>{""});
  EXPECT_NE(drain(fds_[0]).find('A'), std::string::npos);
}

TEST_F(TerminalDisplayTest, OutputHeldBackGoesOutBeforeAWaitAndAtALineEnd) {
  // Through the console, which registers the send before a wait.
  TerminalDisplay& display = open();
  display.flush();
  drain(fds_[0]);
  Console console(std::move(display_), [](auto) {});
  const Clock::time_point sentBy = Clock::now();
  console.writeText("Searching");
  const std::string first = drain(fds_[0]);
  if (Clock::now() - sentBy < TerminalDisplay::kFlushInterval) {
    EXPECT_EQ(first, "");  // held: the last send was just now
  }
  beforeWait();  // a long search: the next block is read from the disk
  screen_->feed(first + drain(fds_[0]));
  EXPECT_EQ(screen_->text(1).substr(0, 10), "Searchinga");

  console.writeText("...");
  console.lineEnd();
  screen_->feed(drain(fds_[0]));
  EXPECT_EQ(screen_->text(1).substr(0, 13), "Searching...a");
}

TEST_F(TerminalDisplayTest, ASendThatHadToWaitForTheTerminalCountsAStall) {
  fcntl(fds_[1], F_SETFL, O_NONBLOCK);  // as the terminal is opened
  StallCount stalls;
  TerminalDisplay& display = open();
  display.countStallsIn(&stalls);
  display.cellsWritten(1, 1, "taken at once", 0x07);
  display.flush();
  drain(fds_[0]);
  EXPECT_EQ(stalls.value(), 0u);

  // The terminal holds its output (Ctrl-S): nothing more fits until it reads,
  // a while after the send has begun. A loaded machine may start the send
  // only after that, and then it need not wait: so up to five tries, of
  // which the first that waits counts one stall.
  const std::string filler(4096, 'f');
  for (int line = 2; line <= 6 && stalls.value() == 0; ++line) {
    while (write(fds_[1], filler.data(), filler.size()) > 0) {
    }
    std::atomic<bool> sending{false};
    std::thread reader([this, &sending] {
      while (!sending.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      while (!drain(fds_[0]).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    sending.store(true);
    display.cellsWritten(line, 1, "waited for", 0x07);
    display.flush();
    reader.join();
  }
  EXPECT_EQ(stalls.value(), 1u);
}

volatile sig_atomic_t brokenPipes = 0;

TEST_F(TerminalDisplayTest, AGoneTerminalEndsTheOutputQuietly) {
  // Counted, where the whole process ignores it: each write into the gone
  // terminal raises one.
  brokenPipes = 0;
  void (*before)(int) = signal(SIGPIPE, [](int) { brokenPipes = brokenPipes + 1; });
  TerminalDisplay& display = open();
  close(fds_[0]);
  fds_[0] = ::open("/dev/null", O_RDONLY);
  display.cellsWritten(1, 1, "lost", 0x07);
  display.flush();  // EPIPE: the terminal is gone
  display.beep();
  display.restore({1, 1});
  display_.reset();
  signal(SIGPIPE, before);
  EXPECT_EQ(brokenPipes, 1) << "writes went on after the terminal was gone";
}

TEST_F(TerminalDisplayTest, DrawsOnOnlyItsOwnTerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  const int again = ::open(ptsname(master), O_RDWR | O_NOCTTY);
  {
    TerminalDisplay display(slave, terminal(25, 80, 1, 1));
    EXPECT_TRUE(display.drawsOn(slave));
    EXPECT_TRUE(display.drawsOn(again));  // another open of the same device
    EXPECT_FALSE(display.drawsOn(master));
    EXPECT_FALSE(display.drawsOn(fds_[1]));
  }
  close(again);
  close(slave);
  close(master);
}

/// Runs body in a child process writing to a fresh pipe, with the signals
/// caught as runProcess catches them; a step between stops (given back to
/// the parent with the bytes so far) and the end.
struct ChildRun {
  std::vector<std::string> stages;  // bytes sent up to each stop, then up to the end
  int status = 0;
};

ChildRun inChild(const std::function<void(int fd)>& body, const std::function<void(int stage)>& atStop = nullptr,
                 const std::function<void()>& beforeCaught = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  const pid_t child = fork();
  if (child == 0) {
    // A group of its own, whose parent (this test) is in another group of the
    // session: the system discards a stop signal sent into an orphaned group,
    // which the test's own group is when it runs under `setsid` (as in CI).
    setpgid(0, 0);
    close(fds[0]);
    if (beforeCaught) beforeCaught();
    {
      const signals::Caught caught;
      try {
        body(fds[1]);
      } catch (const signals::EndingSignal& end) {
        signals::endProcess(end.number);
      }
    }
    _exit(99);
  }
  close(fds[1]);
  ChildRun run;
  std::string bytes;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WUNTRACED | WNOHANG);
    bytes += drain(fds[0]);
    if (done == child && WIFSTOPPED(status)) {
      bytes += drain(fds[0]);
      run.stages.push_back(bytes);
      if (atStop) atStop(static_cast<int>(run.stages.size()));
      kill(child, SIGCONT);
      continue;
    }
    if (done == child) {
      run.status = status;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  bytes += drain(fds[0]);
  close(fds[0]);
  run.stages.push_back(bytes);
  return run;
}

TEST(TerminalDisplaySignalTest, EndingSignalsGiveTheTerminalBackAndEndTheProcessByThatSignal) {
  for (const int signal : kEndingSignals) {
    SCOPED_TRACE(strsignal(signal));
    const ChildRun run = inChild([signal](int fd) {
      struct rlimit noCore {};
      setrlimit(RLIMIT_CORE, &noCore);
      TerminalDisplay display(fd, terminal(25, 80, 1, 1));
      display.cellsWritten(4, 1, "AB", 0x07);  // still in the buffer
      display.cursorPlaced({5, 1});            // a line end: the shell goes on below
      raise(signal);
      signals::checkpoint();
      display.cellsWritten(6, 1, "never", 0x07);
    });
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_EQ(WTERMSIG(run.status), signal);
    TerminalScreen screen(25, 80);
    screen.feed(run.stages.back());
    EXPECT_EQ(screen.text(4).substr(0, 3), "ABd");
    EXPECT_EQ(screen.text(6).substr(0, 5), "fffff");
    expectGivenBack(screen, 5, 1);
  }
}

TEST(TerminalDisplaySignalTest, AStopGivesTheTerminalBackAndTheContinueRedrawsFromScratch) {
  for (const int stop : kStoppingSignals) {
    SCOPED_TRACE(strsignal(stop));
    const ChildRun run = inChild([stop](int fd) {
      TerminalDisplay display(fd, terminal(25, 80, 1, 1));
      ScreenModel model(display.width(), display.startCursor(), display);
      model.setColour(14, 1);
      model.writeText("before the stop");
      model.lineEnd();
      raise(stop);
      signals::checkpoint();
      // The shell wrote over the screen meanwhile (the parent's part below).
      model.setColour(14, 1);
      model.writeText("after");
      model.lineEnd();
      model.writeText("the continue");
      display.restore(model.visibleCursor());
      _exit(0);
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    ASSERT_EQ(run.stages.size(), 2u);
    TerminalScreen screen(25, 80);
    screen.feed(run.stages[0]);
    EXPECT_EQ(screen.text(1).substr(0, 16), "before the stopa");
    expectGivenBack(screen, 2, 1);
    // What a shell does while the run is stopped: moves the cursor, colours.
    screen.feed("\033[0;31;42m$ fg\033[20;30H");
    screen.feed(run.stages[1].substr(run.stages[0].size()));
    EXPECT_TRUE(sameCell(screen.cell(2, 1), shownAs('a', 0x1E)));
    EXPECT_EQ(screen.text(2).substr(0, 6), "afterb");
    EXPECT_EQ(screen.text(3).substr(0, 13), "the continuec");
    EXPECT_TRUE(sameCell(screen.cell(3, 1), shownAs('t', 0x1E)));
    EXPECT_EQ(screen.cursorRow(), 4) << "the end goes below the last line, as without a stop";
    EXPECT_EQ(screen.cursorColumn(), 1);
    EXPECT_TRUE(screen.unknown().empty());
  }
}

TEST(TerminalDisplaySignalTest, AStopAndContinueCountsAStall) {
  const ChildRun run = inChild([](int fd) {
    StallCount stalls;
    TerminalDisplay display(fd, terminal(25, 80, 1, 1));
    display.countStallsIn(&stalls);
    ScreenModel model(display.width(), display.startCursor(), display);
    model.writeText("before the stop");
    display.flush();
    const std::uint32_t before = stalls.value();
    raise(SIGTSTP);
    signals::checkpoint();
    model.writeText("after");
    display.restore(model.visibleCursor());
    _exit(static_cast<int>(before * 10 + stalls.value()));
  });
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 1) << "tens: stalls before the stop; units: after the continue";
}

TEST(TerminalDisplaySignalTest, AStopNoShellCanContinueLeavesTheRunGoingOn) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  const pid_t child = fork();
  if (child == 0) {
    // A session of its own, as under `xterm -e` or `tmux new`: its group is
    // orphaned, so the system discards a stop sent into it.
    setsid();
    close(fds[0]);
    const signals::Caught caught;
    TerminalDisplay display(fds[1], terminal(25, 80, 1, 1));
    ScreenModel model(display.width(), display.startCursor(), display);
    raise(SIGTSTP);
    signals::checkpoint();
    model.writeText("after");
    display.restore(model.visibleCursor());
    _exit(0);
  }
  close(fds[1]);
  bool stopped = false;
  int status = 0;
  std::string bytes;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const pid_t done = waitpid(child, &status, WUNTRACED | WNOHANG);
    bytes += drain(fds[0]);
    if (done == child && WIFSTOPPED(status)) {
      stopped = true;  // nobody would ever continue it: end it here
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    if (done == child) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  bytes += drain(fds[0]);
  close(fds[0]);
  EXPECT_FALSE(stopped) << "the run stopped where no shell can continue it";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  TerminalScreen screen(25, 80);
  screen.feed(bytes);
  EXPECT_EQ(screen.text(1).substr(0, 5), "after");
}

TEST(TerminalDisplaySignalTest, IgnoredSignalStaysIgnored) {
  const ChildRun run = inChild([](int fd) {
    TerminalDisplay display(fd, terminal(25, 80, 1, 1));
    raise(SIGINT);
    signals::checkpoint();
    display.restore({1, 1});
    _exit(7);
  }, nullptr, [] { signal(SIGINT, SIG_IGN); });  // as under nohup: before the signals are caught
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 7);
}

TEST(TerminalDisplaySignalTest, AnEndAfterRestoreGivesNothingBackAgain) {
  const ChildRun run = inChild([](int fd) {
    TerminalDisplay display(fd, terminal(25, 80, 1, 1));
    display.restore({1, 1});
    raise(SIGTERM);
    signals::checkpoint();
  });
  ASSERT_TRUE(WIFSIGNALED(run.status));
  EXPECT_EQ(WTERMSIG(run.status), SIGTERM);
  const std::string& bytes = run.stages.back();
  EXPECT_EQ(bytes.find("\033[?25h"), bytes.rfind("\033[?25h")) << "restored once";
}

}  // namespace
}  // namespace zarn
