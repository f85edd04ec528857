#include "base/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/caught_signals.h"

namespace zarn {
namespace {

/// Where a child writes what happened to it.
int childLog = -1;

void note(const std::string& what) { [[maybe_unused]] const ssize_t n = write(childLog, what.data(), what.size()); }

/// The terminal's part, as the display plays it: noted in the log.
class NotingJobControl final : public signals::JobControl {
 public:
  void giveBack() noexcept override { note("give-back "); }
  void takeAgain() noexcept override {
    note("take-again ");
    errno = EIO;  // as the real one's writes may
  }
};

struct ChildEnd {
  std::string log;  // what the child wrote, with "stop:N " where the parent saw it stop
  int signal = 0;   // the signal that ended it, or 0
  int status = -1;  // its exit status otherwise
};

/// Runs body in a child of its own process group, as runProcess runs a
/// run: the signals caught, an ending signal ending the process once the
/// body has unwound. Each stop is noted and continued by the parent.
ChildEnd inChild(const std::function<int()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  const pid_t child = fork();
  if (child == 0) {
    // A group of its own, whose parent is in another group of the session:
    // the system discards a stop sent into an orphaned group.
    setpgid(0, 0);
    close(fds[0]);
    childLog = fds[1];
    int status = 0;
    {
      const signals::Caught caught;
      try {
        status = body();
      } catch (const signals::EndingSignal& end) {
        note("end:" + std::to_string(end.number) + " ");
        signals::endProcess(end.number);
      }
    }
    _exit(status);
  }
  close(fds[1]);
  ChildEnd end;
  const auto drain = [&] {
    char bytes[256];
    for (ssize_t n; (n = read(fds[0], bytes, sizeof bytes)) > 0;) end.log.append(bytes, static_cast<std::size_t>(n));
  };
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WUNTRACED | WNOHANG);
    drain();
    if (done == child && WIFSTOPPED(status)) {
      end.log += "stop:" + std::to_string(WSTOPSIG(status)) + " ";
      kill(child, SIGCONT);
    } else if (done == child) {
      if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
      else end.status = WEXITSTATUS(status);
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  drain();
  close(fds[0]);
  return end;
}

constexpr int kCheck = 0;  // a checkpoint, among the signals raised

TEST(SignalsTest, AStopAContinueAndAnEndActAtTheCheckpointInOrder) {
  const std::string tstp = std::to_string(SIGTSTP);
  const std::string term = std::to_string(SIGTERM);
  const struct {
    const char* what;
    std::vector<int> events;  // signals raised, and checkpoints
    std::string log;
    int endedBy;
  } cases[] = {
      {"a stop gives the terminal back first; the continue takes it again", {SIGTSTP, kCheck},
       "give-back stop:" + tstp + " take-again ", 0},
      {"background output stops the same way", {SIGTTOU, kCheck},
       "give-back stop:" + std::to_string(SIGTTOU) + " take-again ", 0},
      {"input from the background too", {SIGTTIN, kCheck},
       "give-back stop:" + std::to_string(SIGTTIN) + " take-again ", 0},
      {"a continue without a stop still takes it again", {SIGCONT, kCheck}, "take-again ", 0},
      {"a second checkpoint has nothing to do", {SIGTSTP, kCheck, kCheck},
       "give-back stop:" + tstp + " take-again ", 0},
      {"nothing until the checkpoint", {SIGTSTP, SIGCONT}, "", 0},
      {"a stop cancelled by a continue", {SIGTSTP, SIGCONT, kCheck}, "take-again ", 0},
      {"an end gives the terminal back, then ends the process by itself", {SIGTERM, kCheck},
       "give-back end:" + term + " ", SIGTERM},
      {"a stop and an end: the end wins", {SIGTSTP, SIGTERM, kCheck}, "give-back end:" + term + " ", SIGTERM},
      {"the first end wins", {SIGHUP, SIGTERM, kCheck}, "give-back end:" + std::to_string(SIGHUP) + " ", SIGHUP},
      {"an end never reaching a checkpoint still ends the run", {SIGTERM}, "", SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildEnd end = inChild([&c] {
      NotingJobControl control;
      signals::setJobControl(control);
      for (const int event : c.events) {
        if (event == kCheck) signals::checkpoint();
        else raise(event);
      }
      return 0;
    });
    EXPECT_EQ(end.log, c.log);
    EXPECT_EQ(end.signal, c.endedBy);
  }
}

TEST(SignalsTest, EachEndingSignalIsThrownOnceAndEndsTheProcessByItself) {
  for (const int signal : kEndingSignals) {
    SCOPED_TRACE(strsignal(signal));
    const ChildEnd end = inChild([signal] {
      NotingJobControl control;
      signals::setJobControl(control);
      raise(signal);
      if (!signals::ending()) return 2;
      try {
        signals::checkpoint();
      } catch (...) {
        // Swallowed, as a trap that catches everything would: the process
        // still ends by the signal, and nothing is given back twice.
      }
      signals::checkpoint();
      return 3;
    });
    EXPECT_EQ(end.signal, signal);
    EXPECT_EQ(end.log, "give-back ");
  }
}

TEST(SignalsTest, WithoutJobControlAStopAndAnEndStillHappen) {
  const ChildEnd end = inChild([] {
    NotingJobControl control;
    signals::setJobControl(control);
    signals::dropJobControl(control);  // the terminal given back for good
    raise(SIGTSTP);
    signals::checkpoint();
    note("went on ");
    raise(SIGTERM);
    signals::checkpoint();
    return 2;
  });
  EXPECT_EQ(end.log, "stop:" + std::to_string(SIGTSTP) + " went on end:" + std::to_string(SIGTERM) + " ");
  EXPECT_EQ(end.signal, SIGTERM);
}

TEST(SignalsTest, AStopNotYetMadeWhenTheSignalsGoIsMadeThen) {
  const ChildEnd end = inChild([] {
    raise(SIGTSTP);
    return 0;  // the Caught's end makes the stop, then the child exits
  });
  EXPECT_EQ(end.log, "stop:" + std::to_string(SIGTSTP) + " ");
  EXPECT_EQ(end.status, 0);
}

void theirs(int) {}

TEST(SignalsTest, TheSignalsAreCaughtWhileOneLivesAndTheOldHandlingComesBack) {
  // The stops too, terminal or not (a run from cron): a mark's write is
  // never cut from its read. A handler of someone else's comes back too.
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGINT, &theirs);
    std::vector<int> all(std::begin(kEndingSignals), std::end(kEndingSignals));
    all.insert(all.end(), std::begin(kStoppingSignals), std::end(kStoppingSignals));
    all.push_back(SIGCONT);
    {
      const signals::Caught caught;
      for (const int number : all) {
        struct sigaction now {};
        sigaction(number, nullptr, &now);
        if (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN || now.sa_handler == &theirs) _exit(2);
      }
    }
    for (const int number : all) {
      struct sigaction now {};
      sigaction(number, nullptr, &now);
      if (now.sa_handler != (number == SIGINT ? &theirs : SIG_DFL)) _exit(3);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SignalsTest, AnIgnoredSignalStaysIgnoredAndTheOldHandlingComesBack) {
  const pid_t child = fork();
  if (child == 0) {
    signals::ignore(SIGHUP);  // as under nohup
    {
      const signals::Caught caught;
      raise(SIGHUP);
      if (signals::ending()) _exit(2);
    }
    struct sigaction now {};
    sigaction(SIGHUP, nullptr, &now);
    if (now.sa_handler != SIG_IGN) _exit(3);
    sigaction(SIGTERM, nullptr, &now);
    _exit(now.sa_handler == SIG_DFL ? 0 : 4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SignalsTest, HandlersKeepErrnoAsTheyFoundIt) {
  const ChildEnd end = inChild([] {
    errno = EAGAIN;
    raise(SIGCONT);
    raise(SIGTSTP);
    return errno == EAGAIN ? 0 : 2;
  });
  EXPECT_EQ(end.log, "stop:" + std::to_string(SIGTSTP) + " ");  // made as the signals go
  EXPECT_EQ(end.status, 0);
}

TEST(SignalsTest, ASignalCutsAWaitShortAlsoOneNotedBeforeIt) {
  const struct {
    const char* what;
    int signalAtMs;  // -1: none; 0: before the wait
    signals::Waited waited;
  } cases[] = {
      {"no signal: the wait runs out", -1, signals::Waited::TimedOut},
      {"a signal noted before the wait: none at all", 0, signals::Waited::Signal},
      {"a signal 100 ms into the wait", 100, signals::Waited::Signal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildEnd end = inChild([&c] {
      int quiet[2];  // nothing ever comes
      if (pipe(quiet) != 0) return 2;
      if (c.signalAtMs == 0) raise(SIGCONT);
      if (c.signalAtMs > 0 && fork() == 0) {
        usleep(static_cast<useconds_t>(c.signalAtMs) * 1000);
        kill(getppid(), SIGCONT);
        _exit(0);
      }
      const auto timeout = std::chrono::milliseconds(c.signalAtMs < 0 ? 200 : 20000);
      const signals::Waited waited = signals::waitFor(quiet[0], false, timeout);
      if (waited != c.waited) return 3;
      if (waited == signals::Waited::Signal) {
        signals::checkpoint();  // acted on: the next wait is a wait again
        if (signals::sleepFor(std::chrono::milliseconds(20)) != signals::Waited::TimedOut) return 4;
      }
      return 0;
    });
    EXPECT_EQ(end.status, 0);
  }
}

}  // namespace
}  // namespace zarn
