// The one place that installs signal handlers, what the main flow does with
// what they noted, and the catch of a mapped file's fault (base/mapped_fault.h).
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "base/signals.h"
#include "base/system_call.h"

namespace zarn::signals {
namespace {

// The ending signals (whose default action ends the process), the stops, SIGCONT.
constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGXCPU, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};

volatile std::sig_atomic_t endNoted = 0;   // the first ending signal
volatile std::sig_atomic_t stopNoted = 0;  // a stop not yet made
volatile std::sig_atomic_t continueNoted = 0;

// Main flow only.
JobControl* control = nullptr;
bool endThrown = false;
struct sigaction previous[std::size(kCaught)];
bool installed[std::size(kCaught)];

bool isStop(int number) { return number == SIGTSTP || number == SIGTTIN || number == SIGTTOU; }

struct sigaction previousBus;
void (*takeBusFault)() = nullptr;

void onBusFault(int number, siginfo_t* info, void*) {
  // Only a fault the kernel raised may be a guarded access's.
  if (info->si_code > 0) takeBusFault();
  // Not taken: what handled it before, or the default once the access is made again.
  sigaction(number, &previousBus, nullptr);
}

void onSignal(int number) {
  const int savedErrno = errno;
  if (number == SIGCONT) {
    continueNoted = 1;
    stopNoted = 0;  // as the system does: a continue cancels a stop not yet made
  } else if (isStop(number)) {
    stopNoted = number;
  } else if (endNoted == 0) {
    endNoted = number;
  }
  detail::noted = 1;
  errno = savedErrno;
}

sigset_t caughtSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : kCaught) sigaddset(&set, number);
  return set;
}

void setHandler(int number, void (*handler)(int), struct sigaction* before = nullptr) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, before);
}

/// The stop's default action; returns once the process is continued.
void stopProcess(int number) noexcept {
  // SIGCONT blocked, so that its being pending afterwards tells that the stop happened.
  sigset_t continues;
  sigemptyset(&continues);
  sigaddset(&continues, SIGCONT);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &continues, &before);
  struct sigaction ours {};
  setHandler(number, SIG_DFL, &ours);
  raise(number);
  // The system discards a stop sent into an orphaned process group, where no
  // shell could continue it: then the run goes on. A parent that is a
  // job-control shell in another group (valgrind does not carry out a stop's
  // default action) gets a SIGSTOP instead.
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  if (sigismember(&pending, SIGCONT) != 1) {
    const pid_t parent = getppid();
    const bool parentCanContinue = getsid(parent) == getsid(0) && getpgid(parent) != getpgrp();
    raise(parentCanContinue ? SIGSTOP : SIGCONT);
  }
  sigaction(number, &ours, nullptr);
  sigprocmask(SIG_SETMASK, &before, nullptr);  // the continue is noted here
}

}  // namespace

void setJobControl(JobControl& next) noexcept { control = &next; }

void dropJobControl(const JobControl& gone) noexcept {
  if (control == &gone) control = nullptr;
}

Caught::Caught() {
  struct sigaction noting {};
  noting.sa_handler = &onSignal;
  noting.sa_mask = caughtSet();
  noting.sa_flags = 0;  // no SA_RESTART: a signal cuts a blocking call short
  for (std::size_t i = 0; i < std::size(kCaught); ++i) {
    installed[i] = false;
    struct sigaction old {};
    if (sigaction(kCaught[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;  // as under nohup
    installed[i] = sigaction(kCaught[i], &noting, &previous[i]) == 0;
  }
}

Caught::~Caught() {
  for (std::size_t i = 0; i < std::size(kCaught); ++i)
    if (installed[i]) sigaction(kCaught[i], &previous[i], nullptr);
  const int end = endNoted;
  const int stop = stopNoted;
  endNoted = 0;
  stopNoted = 0;
  continueNoted = 0;
  detail::noted = 0;
  endThrown = false;
  if (end != 0) raise(end);
  else if (stop != 0) raise(stop);
}

void detail::act() {
  if (endThrown) return;  // the run is unwinding already
  noted = 0;              // first: a signal from here on is noted again
  if (const int stop = stopNoted; stop != 0 && endNoted == 0) {
    stopNoted = 0;
    if (control != nullptr) control->giveBack();
    if (endNoted == 0) stopProcess(stop);  // an end that came meanwhile wins
  }
  if (endNoted != 0) {
    noted = 1;  // every wait gives up from now on
    endThrown = true;
    if (control != nullptr) control->giveBack();
    throw EndingSignal{endNoted};
  }
  if (continueNoted != 0) {
    continueNoted = 0;
    if (control != nullptr) control->takeAgain();
  }
}

bool ending() noexcept { return endNoted != 0; }

void endProcess(int number) noexcept {
  setHandler(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(number);
  _exit(128 + number);  // only if the signal did not end the process
}

void ignore(int number) noexcept { setHandler(number, SIG_IGN); }

bool catchBusFault(void (*take)()) noexcept {
  takeBusFault = take;
  // SA_NODEFER and an empty mask leave the signal mask as it was, so the
  // jump back need not restore it: no system call at a guarded access.
  struct sigaction action {};
  action.sa_sigaction = &onBusFault;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  return sigaction(SIGBUS, &action, &previousBus) == 0;
}

void releaseBusFault() noexcept { sigaction(SIGBUS, &previousBus, nullptr); }

Waited waitFor(int fd, bool output, std::chrono::milliseconds timeout) {
  // The caught signals blocked from the look at `noted` until ppoll takes
  // the mask as it was: one that comes in between cuts ppoll short.
  const sigset_t caught = caughtSet();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &caught, &before);
  Waited waited = Waited::Signal;
  if (!detail::noted) {
    pollfd wanted{fd, static_cast<short>(output ? POLLOUT : POLLIN), 0};
    const timespec limit{static_cast<time_t>(timeout.count() / 1000), static_cast<long>(timeout.count() % 1000) * 1000000};
    const int ready = ppoll(&wanted, fd < 0 ? 0 : 1, timeout.count() < 0 ? nullptr : &limit, &before);
    waited = ready > 0 ? Waited::Ready : ready == 0 ? Waited::TimedOut : isInterrupted(ready) ? Waited::Signal : Waited::Ready;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return waited;
}

Waited sleepFor(std::chrono::milliseconds pause) {
  return pause.count() <= 0 ? Waited::TimedOut : waitFor(-1, false, pause);
}

}  // namespace zarn::signals
