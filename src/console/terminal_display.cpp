// The terminal display: escape-sequence output of the model's changes, for
// ANSI terminals with background colour erase (doc/development.md).
#include "console/terminal_display.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "console/cp437_glyphs.h"
#include "console/terminal_write.h"

#ifdef __linux__
#include <linux/kd.h>
#endif

namespace zarn {

namespace {

/// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to ANSI order.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

/// A sequence made on the stack: the give-back must not allocate.
struct Sequence {
  char bytes[64];
  int size;
  std::string_view view() const { return {bytes, static_cast<std::size_t>(size)}; }
};

/// Hidden cursor, auto-wrap off, the window's scroll region (which homes the cursor).
Sequence takeSequence(const TerminalWindow& window) {
  Sequence s;
  s.size = std::snprintf(s.bytes, sizeof s.bytes, "\033[?25l\033[?7l\033[1;%dr", window.regionBottom);
  return s;
}

/// Region, attributes and auto-wrap reset, the cursor shown at row, column.
Sequence restoreSequence(int row, int column) {
  Sequence s;
  s.size = std::snprintf(s.bytes, sizeof s.bytes, "\033[r\033[0m\033[?7h\033[%d;%dH\033[?25h", row, column);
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
  modelCursor_ = start_;
  unsent_.reserve(2 * kFlushThreshold);
  append(takeSequence(window()).view());
  cursorRow_ = 1;  // setting the scroll region homes the cursor
  cursorColumn_ = 1;
  signals::setJobControl(*this);
}

TerminalDisplay::~TerminalDisplay() {
  restore(modelCursor_);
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

void TerminalDisplay::append(std::string_view bytes) { unsent_.append(bytes); }

void TerminalDisplay::appendNumber(int value) { append(std::to_string(value)); }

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
  cleared_ = true;
  append("\033[1;");
  appendNumber(window().regionBottom);
  append("r");
  cursorRow_ = 1;
  cursorColumn_ = 1;
  afterOutput();
}

void TerminalDisplay::afterOutput() {
  if (unsent_.size() >= kFlushThreshold || std::chrono::steady_clock::now() - lastSend_ >= kFlushInterval) send();
}

void TerminalDisplay::send() {
  lastSend_ = std::chrono::steady_clock::now();
  if (unsent_.empty()) return;
  const WriteResult result = writeWaiting(fd_, unsent_.data(), unsent_.size());
  // Held output (Ctrl-S, a slow link) may have kept the run waiting for
  // any length of time, in which other programs may have written.
  if (result.waited) noteStall();
  if (result.outcome == WriteOutcome::Gone) gone_ = true;
  // A signal cut the wait short: the rest goes with the next send or the give-back.
  unsent_.erase(0, result.outcome == WriteOutcome::Interrupted ? result.written : unsent_.size());
}

void TerminalDisplay::flush() {
  if (drawing()) send();
}

void TerminalDisplay::beep() {
  if (!drawing()) return;
  send();
#ifdef __linux__
  // 1,193,182 Hz / 1,492 for 247 ms: count in the low half, milliseconds in the high half.
  if (consoleTone_ && ioctl(fd_, KDMKTONE, (247UL << 16) | 1492UL) == 0) return;
#endif
  append("\a");
  send();
}

void TerminalDisplay::restore(CursorPosition cursor) {
  if (restored_) return;
  modelCursor_ = cursor;
  if (drawing()) {
    const int row = std::clamp(window().rowOf(cursor.line), 1, rows_);
    append(restoreSequence(row, std::clamp(cursor.column, 1, columns_)).view());
    send();
  }
  // A signal cut the send short: the rest as at a give-back.
  if (!unsent_.empty() && drawing()) sendBounded({}, true);
  // Read off before echo comes back, or the answer would show.
  if (lateReply_.due && modesChanged_) readOffLateReply(fd_, lateReply_);
  restoreModes();
  restored_ = true;
  signals::dropJobControl(*this);
}

void TerminalDisplay::sendBounded(std::string_view last, bool dropIfHeld) noexcept {
  const long long deadline = monotonicMilliseconds() + kGiveBackMilliseconds;
  WriteResult result;
  if (!unsent_.empty()) result = writeBounded(fd_, unsent_.data(), unsent_.size(), deadline - kLastWordsMilliseconds);
  unsent_.clear();
  if (result.outcome == WriteOutcome::Gone) {
    gone_ = true;
    return;
  }
  // Output the terminal holds back is dropped, so that the last words fit in.
  if (result.outcome == WriteOutcome::TimedOut && dropIfHeld) tcflush(fd_, TCOFLUSH);
  if (!last.empty() && writeBounded(fd_, last.data(), last.size(), deadline).outcome == WriteOutcome::Gone) gone_ = true;
}

void TerminalDisplay::restoreModes() noexcept {
  if (modesChanged_) tcsetattr(fd_, TCSANOW, &savedModes_);
  modesChanged_ = false;
}

void TerminalDisplay::giveBack() noexcept {
  if (restored_ || givenBack_) return;
  givenBack_ = true;
  if (!gone_) {
    const int row = std::clamp(window().rowOf(modelCursor_.line), 1, rows_);
    sendBounded(restoreSequence(row, std::clamp(modelCursor_.column, 1, columns_)).view(), true);
  }
  // Echo comes back with the modes; an answer still due is given up.
  restoreModes();
}

void TerminalDisplay::takeAgain() noexcept {
  noteStall();  // stopped for as long as the user liked
  if (restored_ || gone_) return;
  // Continued in the background: the terminal is not ZARN's until it is
  // brought to the foreground, which continues it again.
  const pid_t foreground = tcgetpgrp(fd_);
  if (foreground != -1 && foreground != getpgrp()) return;
  sendBounded(takeSequence(window()).view(), false);
  cursorRow_ = 0;  // the shell has written meanwhile
  cursorColumn_ = 0;
  attribute_ = -1;
  givenBack_ = false;
}

}  // namespace zarn
