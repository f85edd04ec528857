// The Windows console display: the model's lines in 0-based buffer cells,
// code page 437 for the run, the beep on a thread (doc/development.md).
// Changes wait for a send as the terminal display's bytes do.
#include "console/windows_console_display.h"

#include <io.h>
#include <windows.h>

#include <algorithm>

#include "base/before_wait.h"
#include "console/display.h"

namespace zarn {

namespace {

/// A change that took this long was held up by the console, not merely slow.
constexpr std::chrono::milliseconds kHeldUp{50};

/// Beep(800, 247): 1,193,182 Hz / 1,492 rounds to 800 Hz.
constexpr unsigned kBeepHertz = 800;
constexpr unsigned kBeepMilliseconds = 247;

HANDLE nativeOf(void* handle) { return static_cast<HANDLE>(handle); }

COORD cellAt(int x, int y) { return COORD{static_cast<SHORT>(x), static_cast<SHORT>(y)}; }

// The one display a console control event restores.
BreakHandover<WindowsConsoleDisplay> breakHandover;

BOOL WINAPI onConsoleBreak(DWORD) {
  breakHandover.onBreak();
  return FALSE;  // the default handler ends the process
}

}  // namespace

ConsolePlacement ConsolePlacement::place(const CONSOLE_SCREEN_BUFFER_INFO& console) {
  const SMALL_RECT& window = console.srWindow;
  const COORD& cursor = console.dwCursorPosition;
  ConsolePlacement placement;
  placement.width = window.Right - window.Left + 1 >= 80 ? 80 : 40;
  placement.left = window.Left;
  placement.top = window.Top;
  if (cursor.Y - window.Top >= kScreenLines) placement.top = cursor.Y - (kScreenLines - 1);
  placement.top = std::max(0, std::min(placement.top, console.dwSize.Y - kScreenLines));
  placement.start.line = std::clamp(cursor.Y - placement.top + 1, 1, kScreenLines);
  placement.start.column = std::clamp(cursor.X - placement.left + 1, 1, placement.width);
  return placement;
}

std::unique_ptr<WindowsConsoleDisplay> WindowsConsoleDisplay::open(void* buffer, bool ownsHandle) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (buffer == INVALID_HANDLE_VALUE || buffer == nullptr || !GetConsoleScreenBufferInfo(nativeOf(buffer), &info)) {
    if (ownsHandle && buffer != INVALID_HANDLE_VALUE && buffer != nullptr) CloseHandle(nativeOf(buffer));
    return nullptr;
  }
  return std::unique_ptr<WindowsConsoleDisplay>(new WindowsConsoleDisplay(buffer, ownsHandle, info));
}

WindowsConsoleDisplay::WindowsConsoleDisplay(void* buffer, bool ownsHandle, const CONSOLE_SCREEN_BUFFER_INFO& console)
    : bufferWidth_(console.dwSize.X),
      bufferHeight_(console.dwSize.Y),
      buffer_(buffer),
      ownsHandle_(ownsHandle),
      placement_(ConsolePlacement::place(console)),
      cursor_(placement_.start.line << 16 | placement_.start.column) {
  CONSOLE_CURSOR_INFO cursor;
  if (GetConsoleCursorInfo(nativeOf(buffer_), &cursor)) {
    saved_.cursorSize = cursor.dwSize;
    saved_.cursorVisible = cursor.bVisible != FALSE;
    cursor.bVisible = FALSE;
    SetConsoleCursorInfo(nativeOf(buffer_), &cursor);
  }
  const UINT codePage = GetConsoleOutputCP();
  if (codePage != 437 && SetConsoleOutputCP(437)) saved_.codePage = codePage;
  breakHandover.attach(*this);
  SetConsoleCtrlHandler(&onConsoleBreak, TRUE);
}

WindowsConsoleDisplay::~WindowsConsoleDisplay() {
  restore(cursor());
  SetConsoleCtrlHandler(&onConsoleBreak, FALSE);
  breakHandover.detach(*this);
  if (tone_.joinable()) tone_.join();
  if (ownsHandle_) CloseHandle(nativeOf(buffer_));
}

void WindowsConsoleDisplay::restoreOnBreak() noexcept {
  // The run's own thread may be in a send the console holds up: it is waited
  // for a little only. Its marks may go on meanwhile: no beforeShow here.
  const std::unique_lock lock(sending_, 2 * kHeldUp);
  if (lock.owns_lock() && !restored_) send(false);
  restore(cursor());
}

void WindowsConsoleDisplay::cellsWritten(int line, int column, std::string_view chars, std::uint8_t attribute) {
  keep({Change::Kind::Cells, attribute, line, column, chars.size()}, chars);
}

void WindowsConsoleDisplay::textAreaScrolled(std::uint8_t attribute) { keep({Change::Kind::Scroll, attribute}); }

void WindowsConsoleDisplay::screenCleared(std::uint8_t attribute) { keep({Change::Kind::Clear, attribute}); }

void WindowsConsoleDisplay::keep(const Change& change, std::string_view chars) {
  const std::lock_guard lock(sending_);
  if (restored_) return;
  // A text that goes on where the last one ended, in its colour, is one write.
  Change* last = unsent_.empty() ? nullptr : &unsent_.back();
  if (change.kind == Change::Kind::Cells && last != nullptr && last->kind == change.kind && last->line == change.line &&
      last->attribute == change.attribute && last->column + static_cast<int>(last->size) == change.column)
    last->size += change.size;
  else
    unsent_.push_back(change);
  unsentText_.append(chars);
  if (unsentText_.size() >= kFlushThreshold || std::chrono::steady_clock::now() - lastSend_ >= kFlushInterval) send();
}

void WindowsConsoleDisplay::flush() {
  const std::lock_guard lock(sending_);
  if (!restored_) send();
}

void WindowsConsoleDisplay::send(bool callBeforeShow) {
  const auto start = lastSend_ = std::chrono::steady_clock::now();
  if (unsent_.empty()) return;
  if (callBeforeShow) beforeShow();
  std::string_view text = unsentText_;
  for (const Change& change : unsent_) {
    const std::string_view chars = text.substr(0, change.size);
    if (change.kind == Change::Kind::Cells) showCells(change.line, change.column, chars, change.attribute);
    if (change.kind == Change::Kind::Scroll) showScroll(change.attribute);
    if (change.kind == Change::Kind::Clear) showClear(change.attribute);
    text.remove_prefix(change.size);
  }
  unsent_.clear();
  unsentText_.clear();
  // The console makes a writer wait while the user holds a selection in it;
  // other programs may write the board's files for as long.
  if (stalls_ != nullptr && std::chrono::steady_clock::now() - start >= kHeldUp) stalls_->add();
}

void WindowsConsoleDisplay::showCells(int line, int column, std::string_view chars, std::uint8_t attribute) {
  const int row = placement_.top + line - 1;
  const int x = placement_.left + column - 1;
  if (row >= bufferHeight_ || x >= bufferWidth_ || chars.empty()) return;
  // A longer write would wrap onto the next buffer row.
  const auto shown = static_cast<DWORD>(std::min<std::size_t>(chars.size(), static_cast<std::size_t>(bufferWidth_ - x)));
  attributes_.assign(shown, attribute);
  DWORD written = 0;
  WriteConsoleOutputCharacterA(nativeOf(buffer_), chars.data(), shown, cellAt(x, row), &written);
  WriteConsoleOutputAttribute(nativeOf(buffer_), attributes_.data(), shown, cellAt(x, row), &written);
}

void WindowsConsoleDisplay::showScroll(std::uint8_t attribute) {
  const int right = std::min(placement_.left + placement_.width, bufferWidth_) - 1;
  const int bottom = std::min(placement_.top + kTextAreaLines, bufferHeight_) - 1;
  const SMALL_RECT moved{static_cast<SHORT>(placement_.left), static_cast<SHORT>(placement_.top + 1),
                         static_cast<SHORT>(right), static_cast<SHORT>(bottom)};
  const SMALL_RECT textArea{static_cast<SHORT>(placement_.left), static_cast<SHORT>(placement_.top),
                            static_cast<SHORT>(right), static_cast<SHORT>(bottom)};
  CHAR_INFO fill;
  fill.Char.AsciiChar = ' ';
  fill.Attributes = attribute;
  // The clip keeps line 25 out; the cells uncovered by the move (line 24) get the fill.
  ScrollConsoleScreenBufferA(nativeOf(buffer_), &moved, &textArea, cellAt(placement_.left, placement_.top), &fill);
}

void WindowsConsoleDisplay::showClear(std::uint8_t attribute) {
  const int cells = std::min(placement_.width, bufferWidth_ - placement_.left);
  if (cells <= 0) return;
  for (int row = placement_.top; row < std::min(placement_.top + kScreenLines, bufferHeight_); ++row) {
    DWORD written = 0;
    FillConsoleOutputCharacterA(nativeOf(buffer_), ' ', static_cast<DWORD>(cells), cellAt(placement_.left, row), &written);
    FillConsoleOutputAttribute(nativeOf(buffer_), attribute, static_cast<DWORD>(cells), cellAt(placement_.left, row),
                               &written);
  }
}

void WindowsConsoleDisplay::beep() {
  if (restored_) return;
  if (tone_.joinable()) tone_.join();
  tone_ = std::thread([] { Beep(kBeepHertz, kBeepMilliseconds); });
}

void WindowsConsoleDisplay::restore(CursorPosition cursor) {
  if (restored_.exchange(true)) return;
  const int x = std::clamp(placement_.left + cursor.column - 1, 0, bufferWidth_ - 1);
  const int y = std::clamp(placement_.top + cursor.line - 1, 0, bufferHeight_ - 1);
  SetConsoleCursorPosition(nativeOf(buffer_), cellAt(x, y));
  CONSOLE_CURSOR_INFO shape;
  shape.dwSize = saved_.cursorSize;
  shape.bVisible = saved_.cursorVisible ? TRUE : FALSE;
  SetConsoleCursorInfo(nativeOf(buffer_), &shape);
  if (saved_.codePage != 0) SetConsoleOutputCP(saved_.codePage);
}

bool WindowsConsoleDisplay::drawsOn(int fd) const {
  // A process has one console: any console handle leads to this one.
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace zarn
