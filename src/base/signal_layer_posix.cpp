// The handlers and what they share with the main flow. Everything a handler
// reads or writes here is a lock-free atomic; the order between a handler and
// the main flow comes from those atomics (sequentially consistent) and from
// SignalHold's. A handler that finds a hold in force only notes its signal;
// the release at the end of the outermost hold acts on it with every caught
// signal blocked, so actions never run inside each other.
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <iterator>

#include "base/ending_signals_posix.h"
#include "base/signal_hold.h"
#include "base/signal_layer.h"

namespace zarn::signalLayer {
namespace {

constexpr const auto& kStopping = kStoppingSignals;
/// Caught with the ending signals, job control or not: a stop must wait for
/// a hold too (a run from cron has no terminal to give back first).
constexpr auto kHeldSignals = [] {
  std::array<int, std::size(kEndingSignals) + std::size(kStopping)> all{};
  std::size_t n = 0;
  for (const int s : kEndingSignals) all[n++] = s;
  for (const int s : kStopping) all[n++] = s;
  return all;
}();
/// What the job control adds: SIGCONT, the timer.
constexpr std::array<int, 2> kJobSignals{SIGCONT, SIGALRM};

std::atomic<JobControl*> jobControl{nullptr};
std::atomic<int> pendingEnd{0};   // an ending signal that came during a hold
std::atomic<int> pendingStop{0};  // a stop that came during a hold
std::atomic<bool> pendingContinue{false};
std::atomic<bool> timerDue{false};  // the timer went off during a hold
std::atomic<bool> timerArmed{false};
std::atomic<bool> timerCaught{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<JobControl*>::is_always_lock_free);

/// One caught signal and what handled it before. Main flow only.
struct Caught {
  int signal;
  struct sigaction previous;
  bool installed;
};
template <std::size_t N>
std::array<Caught, N> caughtFor(const std::array<int, N>& signals) {
  std::array<Caught, N> all{};
  for (std::size_t i = 0; i < N; ++i) all[i].signal = signals[i];
  return all;
}
auto ending = caughtFor(kHeldSignals);
auto job = caughtFor(kJobSignals);
int endingUsers = 0;  // the EndingSignalsCaught alive, and the job control
bool jobInstalled = false;

bool isStopping(int signal) {
  for (const int s : kStopping)
    if (s == signal) return true;
  return false;
}

sigset_t everyCaught() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kHeldSignals) sigaddset(&set, s);
  for (const int s : kJobSignals) sigaddset(&set, s);
  return set;
}

/// Every caught signal blocked while one lives: it waits and is delivered as
/// the block ends. Nested blocks end in reverse order.
class SignalsBlocked {
 public:
  SignalsBlocked() noexcept {
    const sigset_t all = everyCaught();
    sigprocmask(SIG_BLOCK, &all, &before_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t before_{};
};

void act(int signal) noexcept {
  JobControl* control = jobControl.load();
  if (signal == SIGALRM) {
    if (control) control->timer();
  } else if (signal == SIGCONT) {
    if (control) control->resume();
  } else if (isStopping(signal)) {
    if (control) control->stop(signal);
    else stopProcess(signal);
  } else {
    runEndActions();
    if (control) control->end(signal);
    else endProcess(signal);
  }
}

void note(int signal) noexcept {
  if (signal == SIGALRM) {
    timerDue.store(true);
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
  if (pendingEnd.load() == 0 && pendingStop.load() == 0 && !pendingContinue.load() && !timerDue.load()) return;
  const SignalsBlocked blocked;
  if (const int end = pendingEnd.exchange(0)) {
    // The end gives the terminal back with what waits; a stop or continue no longer matters.
    pendingStop.store(0);
    pendingContinue.store(false);
    timerDue.store(false);
    act(end);
  } else {
    if (const int stop = pendingStop.exchange(0)) act(stop);
    else if (pendingContinue.exchange(false)) act(SIGCONT);
    if (timerDue.exchange(false)) act(SIGALRM);
  }
}

template <std::size_t N>
void installAll(std::array<Caught, N>& signals) {
  struct sigaction action {};
  action.sa_handler = &onSignal;
  action.sa_mask = everyCaught();
  action.sa_flags = SA_RESTART;
  for (Caught& c : signals) {
    c.installed = false;
    struct sigaction old {};
    if (sigaction(c.signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;  // as under nohup
    c.installed = sigaction(c.signal, &action, &c.previous) == 0;
  }
}

template <std::size_t N>
void removeAll(std::array<Caught, N>& signals) noexcept {
  for (Caught& c : signals) {
    if (c.installed) sigaction(c.signal, &c.previous, nullptr);
    c.installed = false;
  }
}

/// With the caught signals blocked.
void addEndingUser() {
  if (endingUsers++ > 0) return;
  installAll(ending);
  setHeldSignalRelease(&releaseHeld);
}

/// With the caught signals blocked; returns an end or else a stop that still
/// waited for a hold when the last user went, to be made once the handlers
/// are back.
int removeEndingUser() noexcept {
  if (endingUsers == 0 || --endingUsers > 0) return 0;
  setHeldSignalRelease(nullptr);
  removeAll(ending);
  const int stop = pendingStop.exchange(0);
  const int end = pendingEnd.exchange(0);
  return end != 0 ? end : stop;
}

/// With the caught signals blocked: the timer off, and an alarm that went
/// off meanwhile and waits behind the block thrown away (ignoring a pending
/// signal discards it), as its handler is about to go.
void stopTimer() noexcept {
  if (!timerArmed.exchange(false)) return;
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0 || sigismember(&pending, SIGALRM) != 1) return;
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  sigemptyset(&ignored.sa_mask);
  struct sigaction before {};
  sigaction(SIGALRM, &ignored, &before);
  sigaction(SIGALRM, &before, nullptr);
}

/// An end or a stop that was noted but not acted on, now that the handlers
/// it was waiting for are gone: the end actions and the signal again, or the
/// stop.
void endStillWaiting(int signal) noexcept {
  if (signal == 0) return;
  if (isStopping(signal)) return stopProcess(signal);
  runEndActions();
  raise(signal);  // delivered as the caught signals are unblocked
}

}  // namespace

void JobControl::end(int signal) noexcept { endProcess(signal); }

void endProcess(int signal) noexcept {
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

void stopProcess(int signal) noexcept {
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

EndingSignalsCaught::EndingSignalsCaught() {
  const SignalsBlocked blocked;
  addEndingUser();
}

EndingSignalsCaught::~EndingSignalsCaught() {
  const SignalsBlocked blocked;
  endStillWaiting(removeEndingUser());
}

void installJobControl(JobControl& control) {
  const SignalsBlocked blocked;
  jobControl.store(&control);
  if (jobInstalled) return;
  jobInstalled = true;
  installAll(job);
  for (const Caught& c : job)
    if (c.signal == SIGALRM) timerCaught.store(c.installed);
  addEndingUser();
}

void uninstallJobControl(const JobControl& control) noexcept {
  const SignalsBlocked blocked;
  if (!jobInstalled || jobControl.load() != &control) return;
  // The timer first: once its handler is gone, a late alarm would end the process.
  stopTimer();
  timerCaught.store(false);
  removeAll(job);
  jobInstalled = false;
  // A held stop stays noted: the stops are still caught for the ending
  // signals' users, and it is made without the terminal.
  pendingContinue.store(false);
  timerDue.store(false);
  const int end = removeEndingUser();
  // With ending signals still caught for another user, an end that waits
  // for a hold stays noted; nothing can act on it here.
  jobControl.store(nullptr);
  endStillWaiting(end);
}

bool endWaiting() noexcept { return pendingEnd.load() != 0; }

bool stopOrEndWaiting() noexcept { return pendingEnd.load() != 0 || pendingStop.load() != 0; }

void armTimer(int milliseconds) noexcept {
  if (!timerCaught.load() || timerArmed.exchange(true)) return;
  itimerval timer{};
  timer.it_value.tv_sec = milliseconds / 1000;
  timer.it_value.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
  if (setitimer(ITIMER_REAL, &timer, nullptr) != 0) timerArmed.store(false);
}

void ignore(int signal) noexcept {
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  sigemptyset(&ignored.sa_mask);
  sigaction(signal, &ignored, nullptr);
}

}  // namespace zarn::signalLayer
