// The terminal display: escape-sequence output of the model's changes.
// Coordinates: the model speaks in lines 1..25 and columns 1..W; the
// terminal in rows 1..rows and columns 1..columns. Every sequence written
// here assumes an ANSI/VT100-style terminal with background colour erase
// (xterm, tmux, screen, the Linux console).
//
// Where the 25 lines go (TerminalWindow::place):
// - 25 rows or more, start cursor on rows 1..25: lines 1..25 are rows 1..25.
// - More than 25 rows, start cursor below row 25: until the screen is
//   cleared, the window lies so that the start cursor stands on line 25
//   (window top = start row - 24), so an early failure message lands where
//   the cursor stood.
// - 24 rows: lines 1..24 are rows 1..24; line 25 is not shown.
// - Fewer than 24 rows: the rows show the bottom lines of the text area
//   (row R is line 24). openTerminalDisplay gives such a terminal, and one
//   narrower than 40 columns, no display at all: it gets the plain-text copy.
// - Fewer than 40 columns: cells beyond the terminal's last column are not
//   drawn.
// The scroll region is rows 1 to line 24's row, the full width: whatever
// stands above or right of the window scrolls with the text area's rows.
//
// The whole window is the screen: clearing it first scrolls every row that
// may hold text (the shell's up to the start cursor, or ZARN's own) up out
// of the window with the region set to the whole window, so that the
// terminal keeps them in its scrollback as it keeps any output that scrolls
// away, and then blanks every row in full; from then on the window is at the
// top of the terminal, and rows below line 25 and right of W stay blank.
//
// Cost: the display keeps the terminal's cursor and attribute as it sent
// them and writes a cursor move or an SGR only when they differ from what is
// needed. Text goes out as written; one text-area scroll is one LF on the
// scroll region's bottom row. Output collects in a fixed buffer that is sent
// at flush(), before a beep, at restore, past 4 KB, and when 50 ms have
// passed since the last send; a one-shot timer sends what waits when no
// more output comes, so a silent stretch of a run does not hide a line.
//
// Characters outside 32..126 (ZARN itself prints none): the CP437 glyph in
// UTF-8 when the locale's codeset is UTF-8, '?' otherwise.
//
// Signals: every call that changes the buffer is a SignalHold, so a handler
// never sees it half-changed; a stop or an end that comes meanwhile is acted
// on as the call ends. A write that waits for the terminal gives up as soon
// as such a signal waits, and the give-back waits at most half a second: a
// held or stalled terminal does not keep a signal from ending the run. What
// the terminal still holds back then is dropped (TCOFLUSH), so that the
// give-back itself fits in and shows once output resumes. A failed write
// (EIO, EPIPE) means the terminal is gone; nothing more is sent.
#include "console/terminal_display.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "console/cp437_glyphs.h"
#include "console/terminal_write.h"
#include "base/signal_hold.h"

#ifdef __linux__
#include <linux/kd.h>
#endif

namespace zarn {

namespace {

/// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to ANSI order.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

/// Decimal digits of a positive int into out; returns the count. Async-signal-safe.
std::size_t formatNumber(int value, char* out) noexcept {
  char digits[12];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (std::size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  return count;
}

/// A short sequence built on the stack, for the handlers as for the main flow.
class Sequence {
 public:
  Sequence& text(const char* text) noexcept {
    while (*text != '\0' && size_ < sizeof bytes_) bytes_[size_++] = *text++;
    return *this;
  }
  Sequence& number(int value) noexcept {
    if (size_ + 12 <= sizeof bytes_) size_ += formatNumber(value, bytes_ + size_);
    return *this;
  }
  const char* data() const noexcept { return bytes_; }
  std::size_t size() const noexcept { return size_; }
  std::string_view view() const noexcept { return {bytes_, size_}; }

 private:
  char bytes_[64];
  std::size_t size_ = 0;
};

/// The window's scroll region, which homes the cursor.
Sequence regionSequence(const TerminalWindow& window) noexcept {
  Sequence s;
  s.text("\033[1;").number(window.regionBottom).text("r");
  return s;
}

/// Hidden cursor, auto-wrap off, the window's scroll region (which homes the cursor).
Sequence takeSequence(const TerminalWindow& window) noexcept {
  Sequence s;
  s.text("\033[?25l\033[?7l\033[1;").number(window.regionBottom).text("r");
  return s;
}

/// Region, attributes and auto-wrap reset, the cursor shown at row, column.
Sequence restoreSequence(int row, int column) noexcept {
  Sequence s;
  s.text("\033[r\033[0m\033[?7h\033[").number(row).text(";").number(column).text("H\033[?25h");
  return s;
}

}  // namespace

TerminalWindow TerminalWindow::place(int rows, int startRow) {
  TerminalWindow window;
  if (rows >= kScreenLines) {
    window.offset = startRow > kScreenLines ? startRow - kScreenLines : 0;
  } else {
    window.offset = rows - kTextAreaLines;  // row `rows` shows line 24
  }
  window.regionBottom = kTextAreaLines + window.offset;
  return window;
}

TerminalDisplay::TerminalDisplay(int fd, const TerminalSetup& setup, bool ownsFd)
    : fd_(fd),
      ownsFd_(ownsFd),
      rows_(setup.rows),
      columns_(setup.columns),
      width_(setup.columns >= 80 ? 80 : 40),
      utf8_(setup.utf8),
      newlineReturns_(setup.newlineReturns),
      startRow_(setup.startRow),
      savedModes_(setup.savedModes),
      lateReply_(setup.lateReply),
      // The shell's text ends at the cursor: its row is in use unless the cursor is at its start.
      rowsInUse_(std::clamp(setup.startColumn > 1 ? setup.startRow : setup.startRow - 1, 0, setup.rows)),
      lastSend_(std::chrono::steady_clock::now()),
      modesChanged_(setup.modesChanged) {
#ifdef __linux__
  char keyboardType = 0;
  consoleTone_ = ioctl(fd_, KDGKBTYPE, &keyboardType) == 0;
#else
  consoleTone_ = false;
#endif
  start_.line = std::clamp(setup.startRow - window().offset, 1, kScreenLines);
  start_.column = std::clamp(setup.startColumn, 1, width_);
  modelCursor_.store(packCursor(start_));

  SignalHold hold;
  append(takeSequence(window()).view());
  cursorRow_ = 1;  // setting the scroll region homes the cursor
  cursorColumn_ = 1;
  terminalSignals::install(*this);
}

TerminalDisplay::~TerminalDisplay() {
  restore(unpackCursor(modelCursor_.load()));
  if (ownsFd_) ::close(fd_);
}

bool TerminalDisplay::drawsOn(int fd) const {
  struct stat mine {};
  struct stat theirs {};
  if (fstat(fd_, &mine) != 0 || fstat(fd, &theirs) != 0 || !S_ISCHR(mine.st_mode) || !S_ISCHR(theirs.st_mode))
    return false;
  if (mine.st_rdev == theirs.st_rdev) return true;
  // /dev/tty stands for the controlling terminal without being its device;
  // a process has one controlling terminal, and only on that one does
  // asking for the foreground process group succeed.
  return tcgetpgrp(fd_) != -1 && tcgetpgrp(fd) != -1;
}

bool TerminalDisplay::drawing() {
  if (restored_.load() || gone_.load() || givenBack_.load()) return false;
  if (stale_.exchange(false)) {
    cursorRow_ = 0;
    cursorColumn_ = 0;
    attribute_ = -1;
  }
  return true;
}

void TerminalDisplay::append(std::string_view bytes) {
  if (used_.load() + bytes.size() > buffer_.size()) sendBuffer();
  std::size_t used = used_.load();
  if (used + bytes.size() > buffer_.size()) {
    // The send gave up (a signal waits): keep what is unsent, in front.
    const std::size_t sent = sent_.load();
    std::memmove(buffer_.data(), buffer_.data() + sent, used - sent);
    used -= sent;
    sent_.store(0);
    used_.store(used);
    if (used + bytes.size() > buffer_.size()) return;
  }
  std::memcpy(buffer_.data() + used, bytes.data(), bytes.size());
  used_.store(used + bytes.size());
}

void TerminalDisplay::appendNumber(int value) {
  char digits[12];
  append(std::string_view(digits, formatNumber(value, digits)));
}

void TerminalDisplay::moveTo(int row, int column) {
  if (row == cursorRow_ && column == cursorColumn_) return;
  if (row == cursorRow_) {
    if (column == 1) {
      append("\r");
    } else {
      append("\033[");
      appendNumber(column);
      append("G");
    }
  } else if (column == 1 && cursorRow_ != 0 && row == cursorRow_ + 1 && cursorRow_ != window().regionBottom &&
             cursorRow_ < rows_) {
    append(newlineReturns_ || cursorColumn_ == 1 ? "\n" : "\r\n");
  } else {
    append("\033[");
    appendNumber(row);
    if (column != 1) {
      append(";");
      appendNumber(column);
    }
    append("H");
  }
  cursorRow_ = row;
  cursorColumn_ = column;
}

void TerminalDisplay::selectAttribute(std::uint8_t attribute) {
  if (attribute == attribute_) return;
  const int foreground = attribute & 0x0F;
  append("\033[0;");
  appendNumber((foreground < 8 ? 30 : 90) + kAnsiColour[foreground & 7]);
  append(";");
  appendNumber(40 + kAnsiColour[(attribute >> 4) & 7]);
  if (attribute & 0x80) append(";5");
  append("m");
  attribute_ = attribute;
}

void TerminalDisplay::cellsWritten(int line, int column, std::string_view chars, std::uint8_t attribute) {
  SignalHold hold;
  if (!drawing()) return;
  const int row = window().rowOf(line);
  if (row < 1 || row > rows_ || column > columns_ || chars.empty()) return;
  rowsInUse_ = std::max(rowsInUse_, row);
  const std::size_t shown = std::min(chars.size(), static_cast<std::size_t>(columns_ - column + 1));
  moveTo(row, column);
  selectAttribute(attribute);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto code = static_cast<unsigned char>(chars[i]);
    if (code >= 32 && code <= 126) {
      append(chars.substr(i, 1));
    } else if (!utf8_) {
      append("?");
    } else {
      char bytes[3];
      append(std::string_view(bytes, cp437Utf8(code, bytes)));
    }
  }
  // With auto-wrap off the cursor stays on the last column after writing there.
  cursorColumn_ = std::min(column + static_cast<int>(shown), columns_);
  afterOutput();
}

void TerminalDisplay::textAreaScrolled(std::uint8_t attribute) {
  SignalHold hold;
  if (!drawing()) return;
  selectAttribute(attribute);  // the new bottom line takes the background (colour erase)
  const int bottom = window().regionBottom;
  if (cursorRow_ != bottom) {
    append("\033[");
    appendNumber(bottom);
    append("H");
    cursorRow_ = bottom;
    cursorColumn_ = 1;
  }
  append("\n");
  if (newlineReturns_) cursorColumn_ = 1;
  afterOutput();
}

void TerminalDisplay::screenCleared(std::uint8_t attribute) {
  SignalHold hold;
  if (!drawing()) return;
  selectAttribute(attribute);
  // Lines that leave a whole-window region go to the scrollback; the
  // region is set again below, which homes the cursor both times.
  append("\033[r");
  cursorRow_ = 1;
  cursorColumn_ = 1;
  if (rowsInUse_ > 0) {
    moveTo(rows_, 1);
    for (int i = 0; i < rowsInUse_; ++i) append("\n");
  }
  for (int row = 1; row <= rows_; ++row) {
    moveTo(row, 1);
    append("\033[K");
  }
  rowsInUse_ = 0;
  cleared_.store(true);
  append(regionSequence(window()).view());
  cursorRow_ = 1;
  cursorColumn_ = 1;
  afterOutput();
}

void TerminalDisplay::afterOutput() {
  if (used_.load() >= kFlushThreshold || std::chrono::steady_clock::now() - lastSend_ >= kFlushInterval) {
    sendBuffer();
  } else if (used_.load() > sent_.load()) {
    terminalSignals::armSendTimer(static_cast<int>(kFlushInterval.count()));
  }
}

void TerminalDisplay::sendBuffer() {
  const std::size_t sent = sent_.load();
  const std::size_t used = used_.load();
  lastSend_ = std::chrono::steady_clock::now();
  if (sent == used) return;
  const WriteResult result = writeWaiting(fd_, buffer_.data() + sent, used - sent, &terminalSignals::actionWaiting);
  // Held output (Ctrl-S, a slow link) may have kept the run waiting for
  // any length of time, in which other programs may have written.
  if (result.waited) noteHold();
  if (result.outcome == WriteOutcome::Interrupted) {
    sent_.store(sent + result.written);  // the rest goes with the give-back
    return;
  }
  if (result.outcome == WriteOutcome::Gone) gone_.store(true);
  sent_.store(0);
  used_.store(0);
}

void TerminalDisplay::flush() {
  SignalHold hold;
  if (drawing()) sendBuffer();
}

void TerminalDisplay::beep() {
  SignalHold hold;
  if (!drawing()) return;
  sendBuffer();
#ifdef __linux__
  // 1,193,182 Hz / 1,492 for 247 ms: count in the low half, milliseconds in the high half.
  if (consoleTone_ && ioctl(fd_, KDMKTONE, (247UL << 16) | 1492UL) == 0) return;
#endif
  append("\a");
  sendBuffer();
}

void TerminalDisplay::restore(CursorPosition cursor) {
  if (restored_.load()) return;
  {
    SignalHold hold;
    modelCursor_.store(packCursor(cursor));
    if (drawing()) {
      const int row = std::clamp(window().rowOf(cursor.line), 1, rows_);
      append(restoreSequence(row, std::clamp(cursor.column, 1, columns_)).view());
      sendBuffer();
    }
    // Read off before echo comes back, or the answer would show.
    if (lateReply_.due && modesChanged_.load()) readOffLateReply(fd_, lateReply_);
    if (sent_.load() == used_.load()) {
      restoreModes();
      restored_.store(true);
    }
    // Otherwise a signal cut the restore short, and its give-back finishes it.
  }
  terminalSignals::uninstall(*this);
}

void TerminalDisplay::sendBounded(const char* extra, std::size_t size, long long deadline, bool dropIfHeld) noexcept {
  const std::size_t sent = sent_.load();
  const std::size_t used = used_.load();
  WriteResult result{WriteOutcome::Done, 0};
  if (used > sent) result = writeBounded(fd_, buffer_.data() + sent, used - sent, deadline - kLastWordsMilliseconds);
  sent_.store(0);
  used_.store(0);
  if (result.outcome == WriteOutcome::Gone) {
    gone_.store(true);
    return;
  }
  // Output the terminal holds back is dropped, so that the last words fit in.
  if (result.outcome == WriteOutcome::TimedOut && dropIfHeld) tcflush(fd_, TCOFLUSH);
  if (size > 0 && writeBounded(fd_, extra, size, deadline).outcome == WriteOutcome::Gone) gone_.store(true);
}

void TerminalDisplay::restoreModes() noexcept {
  if (modesChanged_.exchange(false)) tcsetattr(fd_, TCSANOW, &savedModes_);
}

void TerminalDisplay::giveBack() noexcept {
  if (restored_.load() || givenBack_.exchange(true)) return;
  if (!gone_.load()) {
    const CursorPosition cursor = unpackCursor(modelCursor_.load());
    const int row = std::clamp(window().rowOf(cursor.line), 1, rows_);
    const Sequence back = restoreSequence(row, std::clamp(cursor.column, 1, columns_));
    sendBounded(back.data(), back.size(), monotonicMilliseconds() + kGiveBackMilliseconds, true);
  }
  // Echo comes back with the modes; an answer still due is given up.
  restoreModes();
}

static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "the hold count is bumped in a signal handler");

void TerminalDisplay::noteHold() noexcept {
  if (std::atomic<std::uint32_t>* holds = holds_.load()) holds->fetch_add(1, std::memory_order_relaxed);
}

void TerminalDisplay::takeAgain() noexcept {
  noteHold();  // stopped for as long as the user liked
  if (restored_.load() || gone_.load()) return;
  // Continued in the background: the terminal is not ZARN's until it is
  // brought to the foreground, which continues it again.
  const pid_t foreground = tcgetpgrp(fd_);
  if (foreground != -1 && foreground != getpgrp()) return;
  const Sequence take = takeSequence(window());
  sendBounded(take.data(), take.size(), monotonicMilliseconds() + kGiveBackMilliseconds, false);
  stale_.store(true);
  givenBack_.store(false);
}

void TerminalDisplay::sendHeldOutput() noexcept {
  if (restored_.load() || gone_.load() || givenBack_.load()) return;
  const std::size_t sent = sent_.load();
  const std::size_t used = used_.load();
  if (used == sent) return;
  const WriteResult result = writeAvailable(fd_, buffer_.data() + sent, used - sent);
  if (result.outcome == WriteOutcome::Gone) gone_.store(true);
  if (result.outcome == WriteOutcome::Done || result.outcome == WriteOutcome::Gone) {
    sent_.store(0);
    used_.store(0);
  } else {
    sent_.store(sent + result.written);
  }
}

}  // namespace zarn
