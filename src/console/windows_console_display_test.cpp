/*
 * Checks the placement arithmetic on made-up console geometries, which needs no console, and then
 * an open display against a screen buffer of the fixture's own. The live tests set the buffer's
 * cursor or the code page before open(), which reads and changes them, then drive the display and
 * read the cells back through the same handle. Changes are held until a send, so new cells are
 * looked for only after a flush or once the interval has passed.
 */
#include "console/windows_console_display.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/before_wait.h"
#include "console/screen_model.h"
#include "support/mirror_display.h"

namespace zarn {
namespace {

/// What GetConsoleScreenBufferInfo reports, 0-based buffer coordinates.
struct Geometry {
  SHORT bufferWidth, bufferHeight, windowLeft, windowTop, windowWidth, windowHeight, cursorX, cursorY;

  CONSOLE_SCREEN_BUFFER_INFO info() const {
    CONSOLE_SCREEN_BUFFER_INFO console{};
    console.dwSize = {bufferWidth, bufferHeight};
    // Right and Bottom are inclusive: a window 80 wide at column 0 gets Right 79, and place() adds
    // the 1 back. Without the - 1 here a 79-column window would count as 80.
    console.srWindow = {windowLeft, windowTop, static_cast<SHORT>(windowLeft + windowWidth - 1),
                        static_cast<SHORT>(windowTop + windowHeight - 1)};
    console.dwCursorPosition = {cursorX, cursorY};
    return console;
  }
};

struct PlacementCase {
  const char* what;
  Geometry geometry;
  int top, left, width, startLine, startColumn;
};

TEST(WindowsConsoleDisplayTest, PlacementPutsTheLinesAtTheWindowTop) {
  const PlacementCase cases[] = {
      {"plain 80x25 window", {80, 25, 0, 0, 80, 25, 5, 3}, 0, 0, 80, 4, 6},
      {"scrolled-down window in a long buffer", {120, 9001, 0, 300, 120, 30, 0, 310}, 300, 0, 80, 11, 1},
      {"cursor below the window's 25th row", {120, 9001, 0, 300, 120, 30, 7, 328}, 304, 0, 80, 25, 8},
      {"buffer ends below the window", {80, 300, 0, 290, 80, 10, 0, 295}, 275, 0, 80, 21, 1},
      {"buffer shorter than 25 rows", {80, 20, 0, 0, 80, 20, 0, 19}, 0, 0, 80, 20, 1},
      {"narrow window: 40 columns, cursor clamped", {60, 25, 0, 0, 60, 25, 50, 0}, 0, 0, 40, 1, 40},
      {"window scrolled right", {200, 300, 20, 0, 100, 25, 30, 2}, 0, 20, 80, 3, 11},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ConsolePlacement placement = ConsolePlacement::place(c.geometry.info());
    EXPECT_EQ(placement.top, c.top);
    EXPECT_EQ(placement.left, c.left);
    EXPECT_EQ(placement.width, c.width);
    EXPECT_EQ(placement.start.line, c.startLine);
    EXPECT_EQ(placement.start.column, c.startColumn);
  }
}

// The tests below need a console. ctest runs Wine without a terminal and
// leaves them out; the "wine" end-to-end tests run this binary again inside
// a tmux pane, where Wine gives it a console.
class WindowsConsoleDisplayLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    buffer_ = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        CONSOLE_TEXTMODE_BUFFER, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    // A fatal failure here skips the test body but not TearDown, which therefore checks the handle
    // and the code page; codePage_ is still 0 then.
    if (buffer_ == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(buffer_, &info))
      GTEST_FAIL() << "no console: run inside a terminal (the wine end-to-end tests do)";
    codePage_ = GetConsoleOutputCP();
  }
  // The test's display is a local and already destroyed here, so its restore still had an open
  // handle. The code page belongs to the console, so closing the buffer does not undo it.
  void TearDown() override {
    if (buffer_ != INVALID_HANDLE_VALUE) CloseHandle(buffer_);
    if (codePage_ != 0) SetConsoleOutputCP(codePage_);
  }

  /// Places the buffer's cursor at a model position (window-relative) before the display opens.
  void placeCursor(int line, int column) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    GetConsoleScreenBufferInfo(buffer_, &info);
    SetConsoleCursorPosition(buffer_, COORD{static_cast<SHORT>(info.srWindow.Left + column - 1),
                                            static_cast<SHORT>(info.srWindow.Top + line - 1)});
  }

  std::string rowText(const ConsolePlacement& placement, int line, int columns) {
    std::string text(static_cast<std::size_t>(columns), '\0');
    DWORD count = 0;
    ReadConsoleOutputCharacterA(buffer_, text.data(), static_cast<DWORD>(columns),
                                COORD{static_cast<SHORT>(placement.left), static_cast<SHORT>(placement.top + line - 1)},
                                &count);
    return text;
  }

  WORD attributeAt(const ConsolePlacement& placement, int line, int column) {
    WORD attribute = 0;
    DWORD count = 0;
    ReadConsoleOutputAttribute(buffer_, &attribute, 1,
                               COORD{static_cast<SHORT>(placement.left + column - 1),
                                     static_cast<SHORT>(placement.top + line - 1)},
                               &count);
    return attribute;
  }

  HANDLE buffer_ = INVALID_HANDLE_VALUE;
  UINT codePage_ = 0;
};

TEST_F(WindowsConsoleDisplayLiveTest, BufferShowsExactlyTheModel) {
  placeCursor(25, 3);
  auto display = WindowsConsoleDisplay::open(buffer_, false);
  ASSERT_NE(display, nullptr);
  const ConsolePlacement placement = display->placement();
  ASSERT_EQ(display->startCursor().line, 25);
  testing::TeeDisplay mirror(*display);
  ScreenModel model(display->width(), display->startCursor(), mirror);

  model.writeText("on line 25");  // only the start cursor can put text there
  model.lineEnd();                // line 24: scrolls 1..24, line 25 stays
  model.setColour(14, 1);
  model.writeText("yellow on blue \x84\xC9\xB0");
  model.setColour(31);            // blink bit: the console's background intensity
  model.writeText("blink");
  model.setColour(7, 0);
  for (int i = 0; i < 30; ++i) {  // scrolls the text area many times
    // Runs from -1000 to 29 * 111 - 1000 = 2219, so both signs and several lengths occur.
    model.writeNumber(i * 111 - 1000);
    model.nextZone();
  }
  model.writeText(std::string(100, 'w'));
  display->flush();

  for (int line = 1; line <= kScreenLines; ++line) {
    SCOPED_TRACE("line " + std::to_string(line));
    const std::string shown = rowText(placement, line, model.width());
    for (int column = 1; column <= model.width(); ++column) {
      const testing::Cell& cell = mirror.cell(line, column);
      // char may be signed: without the cast byte 84h would compare as a negative number. ASSERT
      // stops at the first wrong cell instead of reporting each one.
      ASSERT_EQ(static_cast<unsigned char>(shown[static_cast<std::size_t>(column - 1)]), cell.character)
          << "column " << column;
      ASSERT_EQ(attributeAt(placement, line, column), cell.attribute) << "column " << column;
    }
  }
  EXPECT_EQ(rowText(placement, 25, 12), "  on line 25");
}

TEST_F(WindowsConsoleDisplayLiveTest, CodePage437GlyphsAreShown) {
  // It has to be a page other than 437: the display remembers the old page only when it changes
  // it, and the last check needs one to come back.
  SetConsoleOutputCP(850);
  auto display = WindowsConsoleDisplay::open(buffer_, false);
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(GetConsoleOutputCP(), 437u);
  display->cellsWritten(1, 1, "\x84\xC9\xB0\xE1", 0x07);
  display->flush();
  wchar_t glyphs[4] = {};
  DWORD count = 0;
  const ConsolePlacement& placement = display->placement();
  // The wide read returns Unicode characters, so this checks what the bytes were taken to mean and
  // not merely that they arrived.
  ReadConsoleOutputCharacterW(buffer_, glyphs, 4, COORD{static_cast<SHORT>(placement.left), static_cast<SHORT>(placement.top)},
                              &count);
  EXPECT_EQ(std::wstring(glyphs, 4), std::wstring(L"\u00E4\u2554\u2591\u00DF"));
  display->restore({1, 1});
  EXPECT_EQ(GetConsoleOutputCP(), 850u);
}

TEST_F(WindowsConsoleDisplayLiveTest, ChangesWaitForASendAndBeforeShowRunsFirst) {
  auto display = WindowsConsoleDisplay::open(buffer_, false);
  ASSERT_NE(display, nullptr);
  const ConsolePlacement placement = display->placement();
  // The hook is a plain function with a context pointer, so the captures travel in this struct. It
  // is a local, and the hook has to be dropped before it goes.
  struct Seen {
    std::function<std::string()> line;
    std::vector<std::string> rows;  // line 1 as each send began
  } seen{[&] { return rowText(placement, 1, 4); }, {}};
  setBeforeShow([](void* context) { static_cast<Seen*>(context)->rows.push_back(static_cast<Seen*>(context)->line()); },
                &seen);
  // Even an empty send sets lastSend_, so the interval starts anew here and the write below is
  // held; beforeShow is not called for it.
  display->flush();  // nothing to send yet
  const auto sentBy = std::chrono::steady_clock::now();
  display->cellsWritten(1, 1, "held", 0x07);
  const std::string right = rowText(placement, 1, 4);
  // Held, unless a loaded machine let the interval pass before the write.
  if (std::chrono::steady_clock::now() - sentBy < Display::kFlushInterval) {
    EXPECT_EQ(right, "    ");
  }
  display->flush();
  display->flush();  // nothing left: no send
  // One entry means that one send had something to show; its four blanks mean that the hook ran
  // before the cells changed.
  EXPECT_EQ(seen.rows, std::vector<std::string>{"    "});
  EXPECT_EQ(rowText(placement, 1, 4), "held");

  std::this_thread::sleep_for(Display::kFlushInterval + std::chrono::milliseconds(20));
  display->cellsWritten(1, 1, "late", 0x07);  // the interval is over: sent at once
  EXPECT_EQ(rowText(placement, 1, 4), "late");
  display->flush();
  for (int i = 0; i < 60; ++i) display->cellsWritten(2 + i % 20, 1, std::string(80, 'x'), 0x07);
  EXPECT_GE(seen.rows.size(), 3u);  // past 4 KB some went out before any flush
  dropBeforeShow(&seen);
  display->flush();
  EXPECT_EQ(rowText(placement, 21, 4), "xxxx");
}

TEST_F(WindowsConsoleDisplayLiveTest, CursorHiddenDuringTheRunAndRestoredAtTheModelCursor) {
  // Size 50 differs from the default of 25 in Saved, so the later check proves that the size was
  // read from the buffer.
  CONSOLE_CURSOR_INFO shape{50, TRUE};
  ASSERT_TRUE(SetConsoleCursorInfo(buffer_, &shape));
  placeCursor(3, 1);
  auto display = WindowsConsoleDisplay::open(buffer_, false);
  ASSERT_NE(display, nullptr);
  CONSOLE_CURSOR_INFO during{};
  GetConsoleCursorInfo(buffer_, &during);
  EXPECT_FALSE(during.bVisible);

  display->restore({12, 7});
  // restored_ is already set, so this returns before it moves the cursor; the destructor's restore
  // ends the same way.
  display->restore({1, 1});  // a second restore changes nothing
  CONSOLE_CURSOR_INFO after{};
  GetConsoleCursorInfo(buffer_, &after);
  EXPECT_TRUE(after.bVisible);
  EXPECT_EQ(after.dwSize, 50u);
  CONSOLE_SCREEN_BUFFER_INFO info;
  GetConsoleScreenBufferInfo(buffer_, &info);
  EXPECT_EQ(info.dwCursorPosition.X, display->placement().left + 6);
  EXPECT_EQ(info.dwCursorPosition.Y, display->placement().top + 11);
}

}  // namespace
}  // namespace zarn
