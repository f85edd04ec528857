// The start-up probe. Size from TIOCGWINSZ (25 rows of 80 columns when the
// terminal does not say); W is 80 on 80 columns or more, else 40.
//
// The start cursor comes from a cursor-position question, asked so that no
// key is lost and no answer is left for the shell:
// - echo and line editing go off first, then the input is looked at: keys
//   already waiting (typed ahead, a line not yet ended included) mean no
//   question at all, and the keys stay for the shell;
// - the question is written without waiting: a terminal that holds its
//   output (Ctrl-S) counts as one that does not answer;
// - only a well-formed ESC [ row ; column R counts as the answer; keys read
//   around it go back into the terminal's input, so where the system does
//   not let a process put keys back (TIOCSTI refused or missing), no
//   question is asked at all;
// - the answer is waited for up to 300 ms, with every signal free to act
//   (its give-back puts the modes back). When it has not come by then, echo
//   stays off for the run and the end of the run reads the answer off (up to
//   one second after the question) before the modes go back.
// A terminal that does not answer is taken to have its cursor at column 1
// of its last row, where a shell that has filled the screen leaves it.
//
// A terminal smaller than kFewestRows by kFewestColumns gets no display
// either, and so no question: its run shows the plain-text copy.
//
// A run in the background of its terminal (not the foreground process
// group) gets no display: asking for the cursor or changing the terminal's
// modes from there would stop the process, and it is not the operator's
// screen at that moment anyway.
#include "console/terminal_probe.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console/terminal_display.h"
#include "console/terminal_signals.h"
#include "console/terminal_write.h"

namespace zarn {

namespace {

constexpr int kAnswerWaitMilliseconds = 300;
constexpr int kLateAnswerMilliseconds = 1000;
constexpr long long kWaitSliceMilliseconds = 100;
constexpr int kMaxCoordinate = 9999;
constexpr std::size_t kMaxInput = 256;

}  // namespace

CursorReply parseCursorReply(std::string_view bytes) noexcept {
  using Status = CursorReply::Status;
  std::size_t i = 0;
  auto more = [&] { return i < bytes.size(); };
  if (!more()) return {Status::Incomplete};
  if (bytes[i++] != '\033') return {};
  if (!more()) return {Status::Incomplete};
  if (bytes[i++] != '[') return {};
  int numbers[2] = {0, 0};
  for (int n = 0; n < 2; ++n) {
    const std::size_t first = i;
    while (more() && bytes[i] >= '0' && bytes[i] <= '9') {
      numbers[n] = numbers[n] * 10 + (bytes[i] - '0');
      if (numbers[n] > kMaxCoordinate) return {};
      ++i;
    }
    if (!more()) return {Status::Incomplete};
    if (i == first || numbers[n] < 1) return {};
    if (bytes[i++] != (n == 0 ? ';' : 'R')) return {};
  }
  return {Status::Complete, numbers[0], numbers[1], i};
}

FoundReply findCursorReply(std::string_view input) noexcept {
  for (std::size_t at = input.find('\033'); at != std::string_view::npos; at = input.find('\033', at + 1)) {
    const CursorReply reply = parseCursorReply(input.substr(at));
    if (reply.status != CursorReply::Status::NotAReply) return {reply, at};
  }
  return {};
}

namespace {

/// Reads what input is waiting, up to kMaxInput bytes in all.
void readWaiting(int fd, std::string& input) {
  char bytes[64];
  while (input.size() < kMaxInput) {
    const ssize_t n = ::read(fd, bytes, std::min(sizeof bytes, kMaxInput - input.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    input.append(bytes, static_cast<std::size_t>(n));
  }
}

/// Waits until deadline for input to read; false when none came, or when a
/// stop or an end waits for a hold (the late answer's read at the end of the
/// run is one): the give-back then gives the answer up. The wait goes in
/// slices, so a signal noted just before one does not wait it out.
bool waitForInput(int fd, long long deadline) {
  for (;;) {
    const long long left = deadline - monotonicMilliseconds();
    if (left <= 0 || terminalSignals::actionWaiting()) return false;
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(std::min(left, kWaitSliceMilliseconds)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

/// Whether keys read can be put back into the terminal's input. Asked with
/// no key at all (a null address): where the system lets this process push
/// keys back, only the address fails (EFAULT); a refusal (EIO where
/// dev.tty.legacy_tiocsti is 0, EPERM, a security module's EACCES) comes first.
bool pushBackAvailable(int fd) { return ioctl(fd, TIOCSTI, nullptr) != 0 && errno == EFAULT; }

/// Puts keys read while looking for the answer back into the terminal's
/// input, as far as the system lets a process do that (TIOCSTI).
void giveBackInput(int fd, std::string_view keys) {
  for (const char key : keys) {
    if (ioctl(fd, TIOCSTI, &key) != 0) return;
  }
}

/// Takes the answer out of input; the rest goes back. True when it was there.
bool takeAnswer(int fd, std::string& input, int& row, int& column) {
  const FoundReply found = findCursorReply(input);
  if (found.reply.status != CursorReply::Status::Complete) return false;
  row = found.reply.row;
  column = found.reply.column;
  std::string keys = input.substr(0, found.position) + input.substr(found.position + found.reply.length);
  input.clear();
  giveBackInput(fd, keys);
  return true;
}

/// What the probe does at a signal while it waits for the answer: the modes
/// go back before a stop or an end, and off again after a continue. It stays
/// installed until the display takes over, so a late answer's quiet modes
/// are never without a give-back.
class ProbeActions final : public SignalActions {
 public:
  ~ProbeActions() override { terminalSignals::uninstall(*this); }
  void set(int fd, const termios& saved, const termios& quiet) {
    fd_ = fd;
    saved_ = saved;
    quiet_ = quiet;
  }
  void giveBack() noexcept override { tcsetattr(fd_, TCSANOW, &saved_); }
  void takeAgain() noexcept override {
    if (tcgetpgrp(fd_) == getpgrp()) tcsetattr(fd_, TCSANOW, &quiet_);
  }

 private:
  int fd_ = -1;
  termios saved_{};
  termios quiet_{};
};

/// Asks for the cursor; fills setup's start cursor, or leaves it (and, when
/// the answer is late, the modes changed and the reply due).
void askForCursor(int fd, TerminalSetup& setup, ProbeActions& actions) {
  // Keys typed while the answer is awaited could not be given back.
  if (!pushBackAvailable(fd)) return;
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) return;
  termios quiet = saved;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;

  actions.set(fd, saved, quiet);
  terminalSignals::install(actions);
  auto leave = [&](bool modesChanged) {
    setup.savedModes = saved;
    setup.modesChanged = modesChanged;
    if (modesChanged) return;
    tcsetattr(fd, TCSANOW, &saved);
    // The modes are the saved ones for good: a continue before the display
    // takes over must not turn echo off again.
    actions.set(fd, saved, saved);
  };
  if (tcsetattr(fd, TCSANOW, &quiet) != 0) return;
  // Keys waiting, a line not yet ended included now that ICANON is off.
  int waiting = 0;
  if (ioctl(fd, FIONREAD, &waiting) != 0 || waiting > 0) return leave(false);
  const long long asked = monotonicMilliseconds();
  if (writeAvailable(fd, "\033[6n", 4).outcome != WriteOutcome::Done) return leave(false);

  std::string input;
  while (waitForInput(fd, asked + kAnswerWaitMilliseconds)) {
    readWaiting(fd, input);
    if (takeAnswer(fd, input, setup.startRow, setup.startColumn)) return leave(false);
    if (input.size() >= kMaxInput) break;
  }
  setup.lateReply.due = true;
  setup.lateReply.deadline = asked + kLateAnswerMilliseconds;
  setup.lateReply.received = input;
  leave(true);
}

bool localeIsUtf8() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return false;
  const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
  freelocale(locale);
  return utf8;
}

}  // namespace

void readOffLateReply(int fd, LateReply& late) {
  if (!late.due) return;
  late.due = false;
  int row = 0;
  int column = 0;
  do {
    readWaiting(fd, late.received);
    if (takeAnswer(fd, late.received, row, column)) return;
  } while (late.received.size() < kMaxInput && waitForInput(fd, late.deadline));
  giveBackInput(fd, late.received);
}

std::unique_ptr<TerminalDisplay> openTerminalDisplay() {
  // Non-blocking: this open file description is ZARN's own, and no write
  // to it may wait past a signal.
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  if (tcgetpgrp(fd) != getpgrp()) {  // in the background: see the top of this file
    ::close(fd);
    return nullptr;
  }

  TerminalSetup setup;
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    setup.rows = size.ws_row;
    setup.columns = size.ws_col;
  }
  if (setup.rows < kFewestRows || setup.columns < kFewestColumns) {  // the plain-text copy instead
    ::close(fd);
    return nullptr;
  }
  termios modes{};
  if (tcgetattr(fd, &modes) == 0) setup.newlineReturns = (modes.c_oflag & OPOST) && (modes.c_oflag & ONLCR);
  setup.startRow = setup.rows;  // no answer: a fresh line at the bottom
  setup.startColumn = 1;
  ProbeActions actions;
  askForCursor(fd, setup, actions);
  setup.startRow = std::min(setup.startRow, setup.rows);
  setup.utf8 = localeIsUtf8();
  return std::make_unique<TerminalDisplay>(fd, setup, true);
}

}  // namespace zarn
