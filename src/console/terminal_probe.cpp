// The start-up probe: size, UTF-8 and the start cursor, asked so that no key
// is lost and no answer is left for the shell (doc/development.md).
#include "console/terminal_probe.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/signals.h"
#include "base/system_call.h"
#include "console/terminal_display.h"
#include "console/terminal_write.h"

namespace zarn {

namespace {

constexpr std::chrono::milliseconds kAnswerWait{300};
constexpr std::chrono::milliseconds kLateAnswer{1000};
constexpr int kMaxCoordinate = 9999;
constexpr std::size_t kMaxInput = 256;

/// The report at the start of bytes, which begin with ESC.
CursorReply parseCursorReply(std::string_view bytes) noexcept {
  using Status = CursorReply::Status;
  std::size_t i = 1;
  auto more = [&] { return i < bytes.size(); };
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
  return {Status::Complete, numbers[0], numbers[1], 0, i};
}

}  // namespace

CursorReply findCursorReply(std::string_view input) noexcept {
  for (std::size_t at = input.find('\033'); at != std::string_view::npos; at = input.find('\033', at + 1)) {
    CursorReply reply = parseCursorReply(input.substr(at));
    reply.position = at;
    if (reply.status != CursorReply::Status::NotAReply) return reply;
  }
  return {};
}

namespace {

/// Reads what input is waiting, up to kMaxInput bytes in all.
void readWaiting(int fd, std::string& input) {
  char bytes[64];
  while (input.size() < kMaxInput) {
    const ssize_t n = retried([&] { return ::read(fd, bytes, std::min(sizeof bytes, kMaxInput - input.size())); });
    if (n <= 0) return;
    input.append(bytes, static_cast<std::size_t>(n));
  }
}

/// Waits until deadline for input to read; false when none came. A signal
/// is acted on at start-up, and the wait goes on; at the end of the run it
/// gives the late answer up.
bool waitForInput(int fd, Deadline deadline, bool atStartUp) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Deadline::clock::now());
    if (left.count() <= 0) return false;
    const signals::Waited waited = signals::waitFor(fd, false, left);
    if (waited != signals::Waited::Signal) return waited == signals::Waited::Ready;
    if (!atStartUp) return false;
    signals::checkpoint();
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
  const CursorReply found = findCursorReply(input);
  if (found.status != CursorReply::Status::Complete) return false;
  row = found.row;
  column = found.column;
  std::string keys = input.substr(0, found.position) + input.substr(found.position + found.length);
  input.clear();
  giveBackInput(fd, keys);
  return true;
}

/// What a stop, a continue or an end does while the probe waits for the
/// answer: the modes go back, and off again after a continue. It stays the
/// job control until the display takes over, so a late answer's quiet modes
/// are never without a give-back.
class ProbeActions final : public signals::JobControl {
 public:
  ~ProbeActions() { signals::dropJobControl(*this); }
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
  signals::setJobControl(actions);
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
  const Deadline asked = Deadline::clock::now();
  if (writeTerminal(fd, "\033[6n", 4, asked).outcome != WriteOutcome::Done) return leave(false);

  std::string input;
  while (waitForInput(fd, asked + kAnswerWait, true)) {
    readWaiting(fd, input);
    if (takeAnswer(fd, input, setup.startRow, setup.startColumn)) return leave(false);
    if (input.size() >= kMaxInput) break;
  }
  setup.lateReply.due = true;
  setup.lateReply.deadline = asked + kLateAnswer;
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
  } while (late.received.size() < kMaxInput && waitForInput(fd, late.deadline, false));
  giveBackInput(fd, late.received);
}

std::unique_ptr<TerminalDisplay> openTerminalDisplay() {
  // Non-blocking: this open file description is ZARN's own, and no write
  // to it may wait past a signal.
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  // In the background, asking the terminal anything would stop the run.
  if (tcgetpgrp(fd) != getpgrp()) {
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
  try {
    askForCursor(fd, setup, actions);
  } catch (const signals::EndingSignal&) {
    ::close(fd);  // the probe's give-back put the modes back
    throw;
  }
  setup.startRow = std::min(setup.startRow, setup.rows);
  setup.utf8 = localeIsUtf8();
  return std::make_unique<TerminalDisplay>(fd, setup, true);
}

}  // namespace zarn
