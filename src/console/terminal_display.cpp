// The terminal display. Coordinates: the model speaks in lines 1..25 and
// columns 1..W; the terminal in rows 1..rows and columns 1..columns. Every
// sequence written here assumes an ANSI/VT100-style terminal with background
// colour erase (xterm, tmux, screen, the Linux console).
//
// Where the 25 lines go (TerminalWindow::place):
// - 25 rows or more, start cursor on rows 1..25: lines 1..25 are rows 1..25.
// - More than 25 rows, start cursor below row 25: the window moves down so
//   that the start cursor stands on line 25 (window top = start row - 24);
//   an early failure message lands where the cursor stood, and the shell's
//   rows above the window stay as they were.
// - 24 rows: lines 1..24 are rows 1..24; line 25 is not shown.
// - Fewer than 24 rows: the rows show the bottom lines of the text area
//   (row R is line 24), so the newest output stays visible; line 25 and the
//   top lines are not shown.
// - Fewer than 40 columns: cells beyond the terminal's last column are not
//   drawn. More than W columns: the cells right of W are not written, but
//   they scroll with the text area's rows (the scroll region is full-width).
// Rows outside the window are never written, cleared or scrolled.
//
// Start-up: W is 80 when the terminal has 80 columns or more, else 40. The
// start cursor comes from a cursor-position report (ESC[6n) read without
// echo for up to 300 ms; a terminal that does not answer is taken to have
// its cursor at column 1 of its last row, where a shell that has filled the
// screen leaves it (that overwrites nothing the shell showed). A size the
// terminal does not report is taken as 25 rows of 80 columns.
//
// Cost: the display keeps the terminal's cursor and attribute as it sent
// them and writes a cursor move or an SGR only when they differ from what is
// needed. Text goes out as written; one text-area scroll is one LF on the
// scroll region's bottom row. Output collects in a fixed buffer that is sent
// at flush(), before a beep, at restore, past 4 KB, and when 50 ms have
// passed since the last send. Output held back stays no longer than 50 ms: a
// one-shot timer (SIGALRM) sends it, so a silent stretch of a run (a long
// search, a pass that marks nothing) does not hide the line above it.
//
// A run in the background of its terminal (not the foreground process group)
// shows nothing: asking for the cursor or changing the terminal's modes from
// there would stop the process (SIGTTOU), and it is not the operator's screen
// at that moment anyway.
//
// Characters outside 32..126 (ZARN itself prints none): the CP437 glyph in
// UTF-8 when the locale's codeset is UTF-8, '?' otherwise.
//
// Signals: SIGINT, SIGTERM and SIGHUP restore the terminal like restore()
// does (cursor at the model's cursor) and then kill the process with the
// same signal. A signal that lands while the display changes its buffer is
// held until the change is complete.
#include "console/terminal_display.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef __linux__
#include <linux/kd.h>
#endif

namespace zarn {

namespace {

constexpr int kTextLines = 24;
constexpr int kLines = 25;

/// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to ANSI order.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

/// Unicode of the CP437 glyphs outside 32..126 (0 shown as a blank).
constexpr char16_t kCp437Low[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr char16_t kCp437High[129] = {
    0x2302,  // 7Fh
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

char16_t cp437Glyph(unsigned char code) { return code < 32 ? kCp437Low[code] : kCp437High[code - 127]; }

/// Writes all bytes, retrying after signals; a terminal that has gone away
/// loses the output (writing to the screen cannot fail). Async-signal-safe.
void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

/// Decimal digits of a positive int into out; returns the count. Async-signal-safe.
int formatNumber(int value, char* out) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  return count;
}

}  // namespace

// The one piece of process-wide state: the display that a terminating signal
// must restore, and the guard that holds a signal back while that display is
// in the middle of changing its buffer.
struct TerminalSignals {
  static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
  static inline TerminalDisplay* active = nullptr;
  static inline volatile std::sig_atomic_t busy = 0;      // depth of display calls in progress
  static inline volatile std::sig_atomic_t deferred = 0;  // signal that came while busy
  static inline volatile std::sig_atomic_t sendDue = 0;   // the timer went off while busy
  static inline volatile std::sig_atomic_t timerSet = 0;  // the send timer is running
  static inline struct sigaction previous[3];
  static inline struct sigaction previousTimer;
  static inline bool caught[3] = {false, false, false};
  static inline bool timerCaught = false;

  static void install(TerminalDisplay* display) {
    uninstall();
    active = display;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (int s : kSignals) sigaddset(&action.sa_mask, s);
    sigaddset(&action.sa_mask, SIGALRM);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
      struct sigaction old {};
      sigaction(kSignals[i], nullptr, &old);
      if (old.sa_handler == SIG_IGN) continue;  // a process started to ignore it keeps ignoring it
      action.sa_handler = &handle;
      caught[i] = sigaction(kSignals[i], &action, &previous[i]) == 0;
    }
    action.sa_handler = &timerExpired;
    timerCaught = sigaction(SIGALRM, &action, &previousTimer) == 0;
  }

  static void uninstall() {
    // The timer first: once its handler is gone, a late alarm would end the process.
    stopTimer();
    if (timerCaught) sigaction(SIGALRM, &previousTimer, nullptr);
    timerCaught = false;
    sendDue = 0;
    for (int i = 0; i < 3; ++i) {
      if (caught[i]) sigaction(kSignals[i], &previous[i], nullptr);
      caught[i] = false;
    }
    active = nullptr;
  }

  /// Arms the one-shot send timer unless it is running already.
  static void startTimer(std::chrono::milliseconds after) {
    if (!timerCaught || timerSet) return;
    itimerval timer {};
    timer.it_value.tv_usec = static_cast<suseconds_t>(after.count() * 1000);
    timerSet = setitimer(ITIMER_REAL, &timer, nullptr) == 0;
  }

  static void stopTimer() {
    if (!timerSet) return;
    itimerval off {};
    setitimer(ITIMER_REAL, &off, nullptr);
    timerSet = 0;
  }

  /// Sends what the display holds; while it is changing its buffer, at the
  /// end of that change instead.
  static void timerExpired(int) {
    timerSet = 0;
    if (busy > 0) {
      sendDue = 1;
      return;
    }
    TerminalDisplay* display = active;
    if (display != nullptr && !display->restored_ && display->used_ > 0) {
      writeAll(display->fd_, display->buffer_.data(), display->used_);
      display->used_ = 0;
    }
  }

  static void handle(int signal) {
    if (busy > 0) {
      deferred = signal;
      return;
    }
    die(signal);
  }

  /// Restores the terminal with write() only, then dies of the signal.
  static void die(int signal) {
    TerminalDisplay* display = active;
    if (display != nullptr && !display->restored_) {
      display->restored_ = true;
      writeAll(display->fd_, display->buffer_.data(), display->used_);
      display->used_ = 0;
      display->writeRestoreSequence(display->modelCursor_);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal);
  }
};

namespace {

/// Marks a display call in progress; a signal held back meanwhile acts at its end.
class BusyScope {
 public:
  BusyScope() { TerminalSignals::busy = TerminalSignals::busy + 1; }
  ~BusyScope() {
    TerminalSignals::busy = TerminalSignals::busy - 1;
    if (TerminalSignals::busy == 0 && TerminalSignals::sendDue != 0) {
      TerminalSignals::sendDue = 0;
      TerminalSignals::timerExpired(SIGALRM);
    }
    if (TerminalSignals::busy == 0 && TerminalSignals::deferred != 0) {
      int signal = TerminalSignals::deferred;
      TerminalSignals::deferred = 0;
      TerminalSignals::die(signal);
    }
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
};

}  // namespace

TerminalWindow TerminalWindow::place(int rows, int startRow) {
  TerminalWindow window;
  if (rows >= kLines) {
    window.offset = startRow > kLines ? startRow - kLines : 0;
  } else {
    window.offset = rows - kTextLines;  // row `rows` shows line 24
  }
  window.regionTop = std::max(1, 1 + window.offset);
  window.regionBottom = kTextLines + window.offset;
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
      window_(TerminalWindow::place(setup.rows, setup.startRow)),
      lastSend_(std::chrono::steady_clock::now()) {
#ifdef __linux__
  char keyboardType = 0;
  consoleTone_ = ioctl(fd_, KDGKBTYPE, &keyboardType) == 0;
#else
  consoleTone_ = false;
#endif
  start_.line = std::clamp(setup.startRow - window_.offset, 1, kLines);
  start_.column = std::clamp(setup.startColumn, 1, width_);
  last_ = start_;
  modelCursor_ = start_;

  BusyScope busy;
  append("\033[?25l\033[?7l\033[");
  appendNumber(window_.regionTop);
  append(";");
  appendNumber(window_.regionBottom);
  append("r");
  cursorRow_ = 1;  // setting the scroll region homes the cursor
  cursorColumn_ = 1;
  TerminalSignals::install(this);
}

TerminalDisplay::~TerminalDisplay() {
  restore(last_);
  if (ownsFd_) ::close(fd_);
}

void TerminalDisplay::append(std::string_view bytes) {
  if (used_ + bytes.size() > buffer_.size()) sendBuffer();
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void TerminalDisplay::appendNumber(int value) {
  char digits[12];
  append(std::string_view(digits, static_cast<std::size_t>(formatNumber(value, digits))));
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
  } else if (column == 1 && cursorRow_ != 0 && row == cursorRow_ + 1 && cursorRow_ != window_.regionBottom &&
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
  int foreground = attribute & 0x0F;
  append("\033[0;");
  appendNumber((foreground < 8 ? 30 : 90) + kAnsiColour[foreground & 7]);
  append(";");
  appendNumber(40 + kAnsiColour[(attribute >> 4) & 7]);
  if (attribute & 0x80) append(";5");
  append("m");
  attribute_ = attribute;
}

void TerminalDisplay::cellsWritten(int line, int column, std::string_view chars, std::uint8_t attribute) {
  if (restored_) return;
  BusyScope busy;
  last_ = {line, std::min(column + static_cast<int>(chars.size()), width_)};
  int row = window_.rowOf(line);
  if (row < 1 || row > rows_ || column > columns_ || chars.empty()) return;
  std::size_t shown = std::min(chars.size(), static_cast<std::size_t>(columns_ - column + 1));
  moveTo(row, column);
  selectAttribute(attribute);
  for (std::size_t i = 0; i < shown; ++i) {
    auto code = static_cast<unsigned char>(chars[i]);
    if (code >= 32 && code <= 126) {
      append(std::string_view(&chars[i], 1));
    } else if (!utf8_) {
      append("?");
    } else {
      char16_t glyph = cp437Glyph(code);
      char bytes[3];
      if (glyph < 0x80) {
        append(std::string_view(reinterpret_cast<const char*>(&glyph), 1));
      } else if (glyph < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (glyph >> 6));
        bytes[1] = static_cast<char>(0x80 | (glyph & 0x3F));
        append(std::string_view(bytes, 2));
      } else {
        bytes[0] = static_cast<char>(0xE0 | (glyph >> 12));
        bytes[1] = static_cast<char>(0x80 | ((glyph >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (glyph & 0x3F));
        append(std::string_view(bytes, 3));
      }
    }
  }
  // With auto-wrap off the cursor stays on the last column after writing there.
  cursorColumn_ = std::min(column + static_cast<int>(shown), columns_);
  afterOutput();
}

void TerminalDisplay::textAreaScrolled(std::uint8_t attribute) {
  if (restored_) return;
  BusyScope busy;
  last_ = {kTextLines, 1};
  selectAttribute(attribute);  // the new bottom line takes the background (colour erase)
  if (cursorRow_ != window_.regionBottom) {
    append("\033[");
    appendNumber(window_.regionBottom);
    append("H");
    cursorRow_ = window_.regionBottom;
    cursorColumn_ = 1;
  }
  append("\n");
  if (newlineReturns_) cursorColumn_ = 1;
  afterOutput();
}

void TerminalDisplay::screenCleared(std::uint8_t attribute) {
  if (restored_) return;
  BusyScope busy;
  last_ = {1, 1};
  selectAttribute(attribute);
  int first = std::max(1, window_.rowOf(1));
  int last = std::min(rows_, window_.rowOf(kLines));
  for (int row = first; row <= last; ++row) {
    moveTo(row, 1);
    if (columns_ <= width_) {
      append("\033[K");
    } else {
      append("\033[");  // erase only the model's W cells, not the shell's text beyond them
      appendNumber(width_);
      append("X");
    }
  }
  afterOutput();
}

void TerminalDisplay::afterOutput() {
  if (used_ >= kFlushThreshold || std::chrono::steady_clock::now() - lastSend_ >= kFlushInterval) {
    sendBuffer();
  } else if (TerminalSignals::active == this) {
    TerminalSignals::startTimer(kFlushInterval);
  }
}

void TerminalDisplay::sendBuffer() {
  writeAll(fd_, buffer_.data(), used_);
  used_ = 0;
  lastSend_ = std::chrono::steady_clock::now();
}

void TerminalDisplay::flush() {
  if (restored_) return;
  BusyScope busy;
  sendBuffer();
}

void TerminalDisplay::beep() {
  if (restored_) return;
  BusyScope busy;
  sendBuffer();
#ifdef __linux__
  // 1,193,182 Hz / 1,492 for 247 ms: count in the low half, milliseconds in the high half.
  if (consoleTone_ && ioctl(fd_, KDMKTONE, (247UL << 16) | 1492UL) == 0) return;
#endif
  writeAll(fd_, "\a", 1);
}

void TerminalDisplay::writeRestoreSequence(CursorPosition cursor) {
  // Built on the stack and sent with write(): the signal handler uses it too.
  char out[48];
  int size = 0;
  auto put = [&](const char* text) {
    while (*text != '\0') out[size++] = *text++;
  };
  put("\033[r\033[0m\033[?7h\033[");  // resetting the scroll region homes the cursor
  size += formatNumber(std::clamp(window_.rowOf(cursor.line), 1, rows_), out + size);
  put(";");
  size += formatNumber(std::clamp(cursor.column, 1, columns_), out + size);
  put("H\033[?25h");
  writeAll(fd_, out, static_cast<std::size_t>(size));
}

void TerminalDisplay::restore(CursorPosition cursor) {
  if (restored_) return;
  {
    BusyScope busy;
    sendBuffer();
    writeRestoreSequence(cursor);
    restored_ = true;
    if (TerminalSignals::active == this) TerminalSignals::uninstall();
  }
}

namespace {

/// Asks the terminal where its cursor is; false when no answer comes in time.
bool queryCursor(int fd, int& row, int& column) {
  termios saved {};
  if (tcgetattr(fd, &saved) != 0) return false;
  termios quiet = saved;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &quiet) != 0) return false;
  writeAll(fd, "\033[6n", 4);

  std::string answer;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (answer.find('R') == std::string::npos && answer.size() < 64) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{fd, POLLIN, 0};
    int ready = poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char bytes[32];
    ssize_t n = ::read(fd, bytes, sizeof bytes);
    if (n <= 0) break;
    answer.append(bytes, static_cast<std::size_t>(n));
  }
  tcsetattr(fd, TCSANOW, &saved);

  // The answer is ESC [ row ; column R, possibly behind keys typed ahead.
  std::size_t end = answer.find('R');
  std::size_t begin = answer.rfind("\033[", end);
  if (end == std::string::npos || begin == std::string::npos) return false;
  int r = 0;
  int c = 0;
  char tail = 0;
  if (std::sscanf(answer.c_str() + begin, "\033[%d;%d%c", &r, &c, &tail) != 3 || tail != 'R' || r < 1 || c < 1)
    return false;
  row = r;
  column = c;
  return true;
}

bool localeIsUtf8() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return false;
  bool utf8 = std::strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
  freelocale(locale);
  return utf8;
}

}  // namespace

bool TerminalDisplay::drawsOn(int fd) const {
  if (!isatty(fd)) return false;
  struct stat mine {};
  struct stat theirs {};
  if (fstat(fd_, &mine) == 0 && fstat(fd, &theirs) == 0 && theirs.st_rdev == mine.st_rdev) return true;
  // /dev/tty is a device of its own: it and fd lead to the same terminal
  // when that terminal is the controlling terminal of one session.
  const pid_t session = tcgetsid(fd_);
  return session != -1 && tcgetsid(fd) == session;
}

std::unique_ptr<TerminalDisplay> openTerminalDisplay() {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (tcgetpgrp(fd) != getpgrp()) {  // in the background: see the top of this file
    ::close(fd);
    return nullptr;
  }

  TerminalSetup setup;
  winsize size {};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    setup.rows = size.ws_row;
    setup.columns = size.ws_col;
  }
  termios modes {};
  if (tcgetattr(fd, &modes) == 0) setup.newlineReturns = (modes.c_oflag & OPOST) && (modes.c_oflag & ONLCR);
  setup.startRow = setup.rows;  // no answer: a fresh line at the bottom
  setup.startColumn = 1;
  {
    // Echo is off while the terminal answers: a signal meanwhile waits until
    // the modes are back, then acts as it would have.
    sigset_t stopping, old;
    sigemptyset(&stopping);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) sigaddset(&stopping, s);
    sigprocmask(SIG_BLOCK, &stopping, &old);
    queryCursor(fd, setup.startRow, setup.startColumn);
    sigprocmask(SIG_SETMASK, &old, nullptr);
  }
  setup.startRow = std::min(setup.startRow, setup.rows);
  setup.utf8 = localeIsUtf8();
  return std::make_unique<TerminalDisplay>(fd, setup, true);
}

}  // namespace zarn
