#include "base/signal_layer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/ending_signals_posix.h"
#include "base/signal_hold.h"

namespace zarn {
namespace {

using signalLayer::EndAction;

/// Where the end actions of a child write what they did.
int actionLog = -1;

void note(char what) { [[maybe_unused]] const ssize_t n = write(actionLog, &what, 1); }
void giveBack() { note('G'); }
void removeTemporary() { note('R'); }

struct ChildEnd {
  int signal = 0;      // the signal that ended it, or 0
  int status = -1;     // its exit status otherwise
  std::string actions; // what its end actions wrote
};

/// Runs body in a child with both end actions set; how it ended.
ChildEnd inChild(const std::function<int()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    actionLog = fds[1];
    signalLayer::setEndAction(EndAction::RemoveTemporary, &removeTemporary);
    signalLayer::setEndAction(EndAction::GiveBackTerminal, &giveBack);
    _exit(body());
  }
  close(fds[1]);
  ChildEnd end;
  char bytes[64];
  for (ssize_t n; (n = read(fds[0], bytes, sizeof bytes)) > 0;) end.actions.append(bytes, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  else end.status = WEXITSTATUS(status);
  return end;
}

TEST(SignalLayerTest, EachEndingSignalRunsTheEndActionsOnceInOrderThenEndsByItself) {
  for (const int signal : kEndingSignals) {
    SCOPED_TRACE(strsignal(signal));
    const ChildEnd end = inChild([signal] {
      const signalLayer::EndingSignalsCaught caught;
      raise(signal);
      return 0;
    });
    EXPECT_EQ(end.signal, signal);
    EXPECT_EQ(end.actions, "GR");
  }
}

TEST(SignalLayerTest, EndActionsRunOnlyOnce) {
  const ChildEnd end = inChild([] {
    signalLayer::runEndActions();
    signalLayer::runEndActions();
    return 0;
  });
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.actions, "GR");
}

TEST(SignalLayerTest, AHeldEndWaitsForTheOutermostHoldAndIsNeverLost) {
  const struct {
    const char* what;
    std::function<int()> body;
    std::string before;  // what the child wrote (to its log) before the end, as a marker
  } cases[] = {
      {"acted on as the outermost hold ends",
       [] {
         const signalLayer::EndingSignalsCaught caught;
         {
           const SignalHold outer;
           {
             const SignalHold inner;
             raise(SIGTERM);
             if (!signalLayer::endWaiting()) return 2;
           }
           note('i');  // the inner hold's end does not act
         }
         return 3;
       },
       "iGR"},
      {"the last user going while an end waits still ends the run",
       [] {
         auto caught = std::make_unique<signalLayer::EndingSignalsCaught>();
         const SignalHold hold;
         raise(SIGTERM);
         note('h');
         caught.reset();
         return 4;
       },
       "hGR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildEnd end = inChild(c.body);
    EXPECT_EQ(end.signal, SIGTERM);
    EXPECT_EQ(end.actions, c.before);
  }
}

TEST(SignalLayerTest, StopsAreCaughtWithTheEndingSignalsAndTheOldHandlingComesBack) {
  // Without job control (a run from cron) the stops are caught too, so a
  // hold can make them wait; the handlers go with the last user.
  const ChildEnd end = inChild([] {
    {
      const signalLayer::EndingSignalsCaught caught;
      for (const int signal : kStoppingSignals) {
        struct sigaction now {};
        sigaction(signal, nullptr, &now);
        if (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN) return 2;
      }
    }
    for (const int signal : kStoppingSignals) {
      struct sigaction now {};
      sigaction(signal, nullptr, &now);
      if (now.sa_handler != SIG_DFL) return 3;
    }
    return 0;
  });
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.actions, "");
}

TEST(SignalLayerTest, AnIgnoredSignalStaysIgnoredAndTheOldHandlingComesBack) {
  const ChildEnd end = inChild([] {
    signalLayer::ignore(SIGHUP);  // as under nohup
    {
      const signalLayer::EndingSignalsCaught caught;
      raise(SIGHUP);
    }
    struct sigaction now {};
    sigaction(SIGHUP, nullptr, &now);
    if (now.sa_handler != SIG_IGN) return 2;
    sigaction(SIGTERM, nullptr, &now);
    return now.sa_handler == SIG_DFL ? 0 : 3;
  });
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.actions, "");
}

/// Job control that notes what it is asked and ends nothing itself.
class NotingJobControl final : public signalLayer::JobControl {
 public:
  void stop(int) noexcept override { note('s'); }
  void resume() noexcept override { note('c'); }
  void timer() noexcept override { note('t'); }
  void end(int signal) noexcept override {
    note('e');
    signalLayer::endProcess(signal);
  }
};

TEST(SignalLayerTest, TheTerminalAndTheTemporaryShareTheHandlersInAnyOrder) {
  // Two users, taken and let go in every order; a SIGTERM after the first
  // goes must still run the end actions and end the run.
  const struct {
    const char* what;
    bool jobControlFirst;
    bool jobControlGoesFirst;
    std::string actions;
  } cases[] = {
      {"terminal first, terminal goes first", true, true, "GR"},
      {"terminal first, temporary goes first", true, false, "GRe"},
      {"temporary first, terminal goes first", false, true, "GR"},
      {"temporary first, temporary goes first", false, false, "GRe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildEnd end = inChild([&c] {
      NotingJobControl control;
      std::unique_ptr<signalLayer::EndingSignalsCaught> caught;
      if (c.jobControlFirst) signalLayer::installJobControl(control);
      caught = std::make_unique<signalLayer::EndingSignalsCaught>();
      if (!c.jobControlFirst) signalLayer::installJobControl(control);
      if (c.jobControlGoesFirst) signalLayer::uninstallJobControl(control);
      else caught.reset();
      raise(SIGTERM);
      return 2;
    });
    EXPECT_EQ(end.signal, SIGTERM);
    EXPECT_EQ(end.actions, c.actions);
  }
}

TEST(SignalLayerTest, JobControlGetsStopsContinuesAndTheTimerHeldOrNot) {
  const ChildEnd end = inChild([] {
    NotingJobControl control;
    signalLayer::installJobControl(control);
    raise(SIGTSTP);
    raise(SIGCONT);
    raise(SIGALRM);
    {
      const SignalHold hold;
      raise(SIGTSTP);
      if (!signalLayer::stopOrEndWaiting() || signalLayer::endWaiting()) return 2;
      raise(SIGCONT);  // cancels the stop not yet made
      raise(SIGALRM);
      note('|');
    }
    signalLayer::uninstallJobControl(control);
    struct sigaction now {};
    sigaction(SIGTSTP, nullptr, &now);
    return now.sa_handler == SIG_DFL ? 0 : 3;
  });
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.actions, "sct|ct");
}

TEST(SignalLayerTest, AnAlarmWaitingBehindABlockDiesWithItsHandler) {
  // The send timer goes off while the signals are blocked (a slow machine
  // between the last send and the end); once job control is gone that alarm
  // must not end the process.
  const ChildEnd end = inChild([] {
    NotingJobControl control;
    signalLayer::installJobControl(control);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarm, nullptr);
    signalLayer::armTimer(1);
    for (sigset_t pending; sigemptyset(&pending) == 0 && sigpending(&pending) == 0 && !sigismember(&pending, SIGALRM);)
      usleep(1000);
    signalLayer::uninstallJobControl(control);
    sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
    return 0;
  });
  EXPECT_EQ(end.signal, 0);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.actions, "");
}

}  // namespace
}  // namespace zarn
