// The signal handlers and what they share with the main flow. Everything a
// handler reads or writes here is a lock-free atomic; the order between a
// handler and the main flow comes from those atomics (sequentially
// consistent) and from SignalHold's. A handler that finds a hold in force
// only notes its signal; the release at the end of the outermost hold acts on
// it with every caught signal blocked, so actions never run inside each other.
#include "console/terminal_signals.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <iterator>

#include "base/signal_hold.h"

namespace zarn {

void SignalActions::stopProcess(int signal) noexcept {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  struct sigaction ours {};
  sigaction(signal, &byDefault, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigset_t before;
  sigprocmask(SIG_UNBLOCK, &only, &before);
  raise(signal);  // the process stops here and goes on when continued
  // A stop that happened leaves its continue pending (SIGCONT is blocked
  // here). Without one, the stop did not happen. The system discards a stop
  // signal sent into an orphaned process group, where no shell is left to
  // continue it: then a continue of our own takes the terminal again and the
  // run goes on. Where the parent is a job-control shell of the session in
  // another group (a run under valgrind, which does not carry out the
  // default action of a stop signal), SIGSTOP makes the stop.
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  if (sigismember(&pending, SIGCONT) != 1) {
    const pid_t parent = getppid();
    const bool parentCanContinue = getsid(parent) == getsid(0) && getpgid(parent) != getpgrp();
    raise(parentCanContinue ? SIGSTOP : SIGCONT);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(signal, &ours, nullptr);
}

void SignalActions::endProcess(int signal) noexcept {
  runSignalEndAction();
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);  // only if the signal did not end the process
}

namespace terminalSignals {

namespace {

/// Every signal caught: the ending ones, the stops, SIGCONT and the send timer.
constexpr auto kCaught = [] {
  std::array<int, std::size(kEnding) + std::size(kStopping) + 2> all{};
  std::size_t n = 0;
  for (const int s : kEnding) all[n++] = s;
  for (const int s : kStopping) all[n++] = s;
  all[n++] = SIGCONT;
  all[n++] = SIGALRM;
  return all;
}();
constexpr std::size_t kCaughtCount = kCaught.size();

std::atomic<SignalActions*> installed{nullptr};
std::atomic<int> pendingEnd{0};    // an ending signal that came during a hold
std::atomic<int> pendingStop{0};   // a stop that came during a hold
std::atomic<bool> pendingContinue{false};
std::atomic<bool> sendDue{false};  // the send timer went off during a hold
std::atomic<bool> timerArmed{false};
std::atomic<bool> timerCaught{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<SignalActions*>::is_always_lock_free);

// Main flow only (install and uninstall).
struct sigaction previous[kCaughtCount];
bool caught[kCaughtCount] = {};
bool handling = false;

bool isStopping(int signal) {
  for (int s : kStopping)
    if (s == signal) return true;
  return false;
}

sigset_t caughtSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kCaught) sigaddset(&set, s);
  return set;
}

void act(int signal) noexcept {
  SignalActions* actions = installed.load();
  if (actions == nullptr) return;
  if (signal == SIGALRM) {
    actions->sendHeldOutput();
  } else if (signal == SIGCONT) {
    actions->takeAgain();
  } else {
    actions->giveBack();
    if (isStopping(signal)) actions->stopProcess(signal);  // SIGCONT's own handler takes it again
    else actions->endProcess(signal);
  }
}

void note(int signal) noexcept {
  if (signal == SIGALRM) {
    sendDue.store(true);
  } else if (signal == SIGCONT) {
    pendingStop.store(0);  // a continue cancels a stop not yet made, as the system does
    pendingContinue.store(true);
  } else if (isStopping(signal)) {
    pendingStop.store(signal);
  } else {
    pendingEnd.store(signal);
  }
}

void onSignal(int signal) {
  const int savedErrno = errno;
  if (signal == SIGALRM) timerArmed.store(false);
  if (SignalHold::active()) note(signal);
  else act(signal);
  errno = savedErrno;
}

/// The end of the outermost hold: what came meanwhile, in order of weight.
void releaseHeld() {
  if (pendingEnd.load() == 0 && pendingStop.load() == 0 && !pendingContinue.load() && !sendDue.load()) return;
  const sigset_t all = caughtSet();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &all, &before);
  if (const int end = pendingEnd.exchange(0)) {
    // The give-back sends what waits; a stop or continue no longer matters.
    pendingStop.store(0);
    pendingContinue.store(false);
    sendDue.store(false);
    act(end);
  } else {
    if (const int stop = pendingStop.exchange(0)) act(stop);
    else if (pendingContinue.exchange(false)) act(SIGCONT);
    if (sendDue.exchange(false)) act(SIGALRM);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void stopTimer() {
  if (!timerArmed.exchange(false)) return;
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
}

}  // namespace

void install(SignalActions& actions) {
  installed.store(&actions);
  if (handling) return;
  handling = true;
  struct sigaction action {};
  action.sa_handler = &onSignal;
  action.sa_mask = caughtSet();
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kCaughtCount; ++i) {
    struct sigaction old {};
    sigaction(kCaught[i], nullptr, &old);
    caught[i] = false;
    if (old.sa_handler == SIG_IGN) continue;  // a process started to ignore it keeps ignoring it
    caught[i] = sigaction(kCaught[i], &action, &previous[i]) == 0;
    if (kCaught[i] == SIGALRM) timerCaught.store(caught[i]);
  }
  setHeldSignalRelease(&releaseHeld);
}

void uninstall(const SignalActions& actions) noexcept {
  if (!handling || installed.load() != &actions) return;
  // The timer first: once its handler is gone, a late alarm would end the process.
  stopTimer();
  timerCaught.store(false);
  setHeldSignalRelease(nullptr);
  installed.store(nullptr);
  for (std::size_t i = 0; i < kCaughtCount; ++i) {
    if (caught[i]) sigaction(kCaught[i], &previous[i], nullptr);
    caught[i] = false;
  }
  handling = false;
  pendingStop.store(0);
  pendingContinue.store(false);
  sendDue.store(false);
  if (const int end = pendingEnd.exchange(0)) {
    runSignalEndAction();
    raise(end);
  }
}

bool actionWaiting() noexcept { return pendingEnd.load() != 0 || pendingStop.load() != 0; }

void armSendTimer(int milliseconds) noexcept {
  if (!timerCaught.load() || timerArmed.exchange(true)) return;
  itimerval timer{};
  timer.it_value.tv_sec = milliseconds / 1000;
  timer.it_value.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
  if (setitimer(ITIMER_REAL, &timer, nullptr) != 0) timerArmed.store(false);
}

}  // namespace terminalSignals

}  // namespace zarn
