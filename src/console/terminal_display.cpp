// The terminal display: escape-sequence output of the model's changes, for
// ANSI terminals with background colour erase (doc/development.md).
#include "console/terminal_display.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/before_wait.h"
#include "console/cp437_glyphs.h"
#include "console/terminal_write.h"

#ifdef __linux__
#include <linux/kd.h>
#endif

namespace zarn {

namespace {

/// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to ANSI order.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

/// How long the give-back waits for the terminal, and the part of it kept
/// for the last sequence after held output.
constexpr std::chrono::milliseconds kGiveBack{500};
constexpr std::chrono::milliseconds kLastWords{100};

/// Hidden cursor, auto-wrap off, the window's scroll region (which homes the cursor).
std::string takeSequence(int regionBottom) {
  return "\033[?25l\033[?7l\033[1;" + std::to_string(regionBottom) + "r";
}

/// Region, attributes and auto-wrap reset, the whole terminal scrolled up by
/// `scrolls` lines from its bottom row, the cursor shown at row, column.
std::string restoreSequence(int row, int column, int bottom = 0, int scrolls = 0) {
  std::string bytes = "\033[r\033[0m\033[?7h";
  if (scrolls > 0) bytes += "\033[" + std::to_string(bottom) + "H" + std::string(static_cast<std::size_t>(scrolls), '\n');
  return bytes + "\033[" + std::to_string(row) + ";" + std::to_string(column) + "H\033[?25h";
}

}  // namespace

int TerminalDisplay::offset() const {
  if (setup_.rows < kScreenLines) return setup_.rows - kTextAreaLines;  // row `rows` shows line 24
  // Once the screen is cleared, the window is at the top of the terminal.
  const int startRow = cleared_ ? 1 : setup_.startRow;
  return startRow > kScreenLines ? startRow - kScreenLines : 0;
}

TerminalDisplay::TerminalDisplay(int fd, const TerminalSetup& setup, bool ownsFd)
    : fd_(fd),
      ownsFd_(ownsFd),
      setup_(setup),
      width_(setup.columns >= 80 ? 80 : 40),
      // The shell's text ends at the cursor: its row is in use unless the cursor is at its start.
      rowsInUse_(std::clamp(setup.startColumn > 1 ? setup.startRow : setup.startRow - 1, 0, setup.rows)),
      lastSend_(std::chrono::steady_clock::now()) {
#ifdef __linux__
  char keyboardType = 0;
  consoleTone_ = ioctl(fd_, KDGKBTYPE, &keyboardType) == 0;
#else
  consoleTone_ = false;
#endif
  start_.line = std::clamp(setup.startRow - offset(), 1, kScreenLines);
  start_.column = std::clamp(setup.startColumn, 1, width_);
  modelCursor_ = start_;
  unsent_.reserve(2 * kFlushThreshold);
  append(takeSequence(regionBottom()));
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

void TerminalDisplay::moveTo(int row, int column) {
  if (row == cursorRow_ && column == cursorColumn_) return;
  if (row == cursorRow_) {
    append(column == 1 ? std::string("\r") : "\033[" + std::to_string(column) + "G");
  } else if (column == 1 && cursorRow_ != 0 && row == cursorRow_ + 1 && cursorRow_ != regionBottom() &&
             cursorRow_ < setup_.rows) {
    append(setup_.newlineReturns || cursorColumn_ == 1 ? "\n" : "\r\n");
  } else {
    append("\033[" + std::to_string(row) + (column == 1 ? "" : ";" + std::to_string(column)) + "H");
  }
  cursorRow_ = row;
  cursorColumn_ = column;
}

void TerminalDisplay::selectAttribute(std::uint8_t attribute) {
  if (attribute == attribute_) return;
  const int foreground = attribute & 0x0F;
  append("\033[0;" + std::to_string((foreground < 8 ? 30 : 90) + kAnsiColour[foreground & 7]) + ";" +
         std::to_string(40 + kAnsiColour[(attribute >> 4) & 7]) + (attribute & 0x80 ? ";5m" : "m"));
  attribute_ = attribute;
}

void TerminalDisplay::cellsWritten(int line, int column, std::string_view chars, std::uint8_t attribute) {
  if (!drawing()) return;
  const int row = line + offset();
  if (row < 1 || row > setup_.rows || column > setup_.columns || chars.empty()) return;
  rowsInUse_ = std::max(rowsInUse_, row);
  lastRow_ = std::max(lastRow_, row);
  const std::size_t shown = std::min(chars.size(), static_cast<std::size_t>(setup_.columns - column + 1));
  moveTo(row, column);
  selectAttribute(attribute);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto code = static_cast<unsigned char>(chars[i]);
    if (code >= 32 && code <= 126) {
      append(chars.substr(i, 1));
    } else if (!setup_.utf8) {
      append("?");
    } else {
      char bytes[3];
      append(std::string_view(bytes, cp437Utf8(code, bytes)));
    }
  }
  // With auto-wrap off the cursor stays on the last column after writing there.
  cursorColumn_ = std::min(column + static_cast<int>(shown), setup_.columns);
  afterOutput();
}

void TerminalDisplay::textAreaScrolled(std::uint8_t attribute) {
  if (!drawing()) return;
  selectAttribute(attribute);  // the new bottom line takes the background (colour erase)
  const int bottom = regionBottom();
  if (lastRow_ >= 1 && lastRow_ <= bottom) --lastRow_;
  if (cursorRow_ != bottom) {
    append("\033[" + std::to_string(bottom) + "H");
    cursorRow_ = bottom;
    cursorColumn_ = 1;
  }
  append("\n");
  if (setup_.newlineReturns) cursorColumn_ = 1;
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
    moveTo(setup_.rows, 1);
    for (int i = 0; i < rowsInUse_; ++i) append("\n");
  }
  for (int row = 1; row <= setup_.rows; ++row) {
    moveTo(row, 1);
    append("\033[K");
  }
  rowsInUse_ = 0;
  lastRow_ = 0;
  cleared_ = true;
  append("\033[1;" + std::to_string(regionBottom()) + "r");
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
  beforeShow();
  const WriteResult result = writeTerminal(fd_, unsent_.data(), unsent_.size(), std::nullopt);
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
    int row = std::clamp(cursor.line + offset(), 1, setup_.rows);
    int column = std::clamp(cursor.column, 1, setup_.columns);
    // The shell goes on below ZARN's last line, never on it or above it: a
    // line 25 the model leaves the cursor above (the trap's message written
    // where a full terminal's prompt stood) is scrolled up to make room.
    int scrolls = 0;
    if (lastRow_ >= row) {
      row = lastRow_ + 1;
      column = 1;
      scrolls = std::max(0, row - setup_.rows);
      row -= scrolls;
    }
    append(restoreSequence(row, column, setup_.rows, scrolls));
    send();
  }
  // A signal cut the send short: the rest as at a give-back.
  if (!unsent_.empty() && drawing()) sendBounded({}, true);
  // Read off before echo comes back, or the answer would show.
  if (setup_.lateReply.due && setup_.modesChanged) readOffLateReply(fd_, setup_.lateReply);
  restoreModes();
  restored_ = true;
  signals::dropJobControl(*this);
}

void TerminalDisplay::sendBounded(std::string_view last, bool dropIfHeld) noexcept {
  const Deadline deadline = Deadline::clock::now() + kGiveBack;
  WriteResult result;
  beforeShow();
  if (!unsent_.empty()) result = writeTerminal(fd_, unsent_.data(), unsent_.size(), deadline - kLastWords);
  unsent_.clear();
  if (result.outcome == WriteOutcome::Gone) {
    gone_ = true;
    return;
  }
  // Output the terminal holds back is dropped, so that the last words fit in.
  if (result.outcome == WriteOutcome::TimedOut && dropIfHeld) tcflush(fd_, TCOFLUSH);
  if (!last.empty() && writeTerminal(fd_, last.data(), last.size(), deadline).outcome == WriteOutcome::Gone) gone_ = true;
}

void TerminalDisplay::restoreModes() noexcept {
  if (setup_.modesChanged) tcsetattr(fd_, TCSANOW, &setup_.savedModes);
  setup_.modesChanged = false;
}

void TerminalDisplay::giveBack() {
  if (restored_ || givenBack_) return;
  givenBack_ = true;
  if (!gone_) {
    const int row = std::clamp(modelCursor_.line + offset(), 1, setup_.rows);
    sendBounded(restoreSequence(row, std::clamp(modelCursor_.column, 1, setup_.columns)), true);
  }
  // Echo comes back with the modes; an answer still due is given up.
  restoreModes();
}

void TerminalDisplay::takeAgain() {
  noteStall();  // stopped for as long as the user liked
  if (restored_ || gone_) return;
  // Continued in the background: the terminal is not ZARN's until it is
  // brought to the foreground, which continues it again.
  const pid_t foreground = tcgetpgrp(fd_);
  if (foreground != -1 && foreground != getpgrp()) return;
  sendBounded(takeSequence(regionBottom()), false);
  cursorRow_ = 0;  // the shell has written meanwhile
  cursorColumn_ = 0;
  attribute_ = -1;
  givenBack_ = false;
}

}  // namespace zarn
