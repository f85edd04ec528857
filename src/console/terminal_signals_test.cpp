#include "console/terminal_signals.h"

#include <signal.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "base/signal_hold.h"

namespace zarn {
namespace {

/// Records what the handlers asked for; stops and ends nothing. Each action
/// leaves errno changed, as the writes of the real ones may.
class RecordingActions final : public SignalActions {
 public:
  void giveBack() noexcept override { record("give-back "); }
  void takeAgain() noexcept override { record("take-again "); }
  void sendHeldOutput() noexcept override { record("send "); }
  // Returns at once, where the real action returns only when the process is continued, so a case
  // wanting take-again must raise SIGCONT itself.
  void stopProcess(int signal) noexcept override { log += "stop:" + std::to_string(signal) + " "; }
  void endProcess(int signal) noexcept override { log += "end:" + std::to_string(signal) + " "; }
  std::string log;

 private:
  // Runs inside a handler and may allocate, so a test must raise its signals where the main flow
  // is not using the log or the heap. The EIO left behind is what the errno test looks for.
  void record(const char* what) {
    log += what;
    errno = EIO;
  }
};

// A type of its own, so that the variant can tell a step from a signal number, which is a plain
// int.
enum class Step { Hold, Release };
using Event = std::variant<int, Step>;  // a signal raised, or a hold begun or ended

TEST(TerminalSignalsTest, JobControlAndEndingSignalsChangeTheTerminalInOrder) {
  const std::string term = std::to_string(SIGTERM);
  const std::string tstp = std::to_string(SIGTSTP);
  const std::string ttou = std::to_string(SIGTTOU);
  const struct {
    const char* what;
    std::vector<Event> events;
    std::string log;
  } cases[] = {
      {"a stop gives the terminal back first", {SIGTSTP}, "give-back stop:" + tstp + " "},
      {"a continue takes it again", {SIGTSTP, SIGCONT}, "give-back stop:" + tstp + " take-again "},
      {"background output stops the same way", {SIGTTOU}, "give-back stop:" + ttou + " "},
      {"input from the background too", {SIGTTIN}, "give-back stop:" + std::to_string(SIGTTIN) + " "},
      {"a continue without a stop still takes it again", {SIGCONT}, "take-again "},
      {"an ending signal gives back, then ends", {SIGTERM}, "give-back end:" + term + " "},
      {"SIGQUIT", {SIGQUIT}, "give-back end:" + std::to_string(SIGQUIT) + " "},
      {"SIGUSR1", {SIGUSR1}, "give-back end:" + std::to_string(SIGUSR1) + " "},
      {"SIGUSR2", {SIGUSR2}, "give-back end:" + std::to_string(SIGUSR2) + " "},
      {"SIGXCPU", {SIGXCPU}, "give-back end:" + std::to_string(SIGXCPU) + " "},
      {"SIGHUP", {SIGHUP}, "give-back end:" + std::to_string(SIGHUP) + " "},
      {"SIGINT", {SIGINT}, "give-back end:" + std::to_string(SIGINT) + " "},
      {"held: nothing until the hold ends", {Step::Hold, SIGTERM}, ""},
      {"held: acted on as it ends", {Step::Hold, SIGTERM, Step::Release}, "give-back end:" + term + " "},
      {"held twice: only the outer end acts",
       {Step::Hold, Step::Hold, SIGTSTP, Step::Release},
       ""},
      {"held stop, acted on at the outer end",
       {Step::Hold, Step::Hold, SIGTSTP, Step::Release, Step::Release},
       "give-back stop:" + tstp + " "},
      {"held stop and end: the end wins",
       {Step::Hold, SIGTSTP, SIGTERM, Step::Release},
       "give-back end:" + term + " "},
      {"held stop cancelled by a continue",
       {Step::Hold, SIGTSTP, SIGCONT, Step::Release},
       "take-again "},
      {"held send timer", {Step::Hold, SIGALRM, Step::Release}, "send "},
      {"send timer when free", {SIGALRM}, "send "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingActions actions;
    terminalSignals::install(actions);
    // On the heap, so that a script can begin and end holds at will; pop_back ends the innermost
    // one.
    std::vector<std::unique_ptr<SignalHold>> holds;
    for (const Event& event : c.events) {
      if (const int* signal = std::get_if<int>(&event)) raise(*signal);
      else if (std::get<Step>(event) == Step::Hold) holds.push_back(std::make_unique<SignalHold>());
      else holds.pop_back();
    }
    // Compared while unreleased holds are still open: a case such as Hold, SIGTERM expects an
    // empty log here.
    EXPECT_EQ(actions.log, c.log);
    // Holds left open end after the check: what they release is not part of the case.
    actions.log.clear();
    // Must come before uninstall: a SIGTERM still waiting then reaches the recorder, which only
    // logs it, instead of being raised with its default action.
    holds.clear();
    terminalSignals::uninstall(actions);
  }
}

TEST(TerminalSignalsTest, WritesGiveUpOnlyWhileAStopOrAnEndWaits) {
  RecordingActions actions;
  terminalSignals::install(actions);
  {
    SignalHold hold;
    EXPECT_FALSE(terminalSignals::actionWaiting());
    // A continue and a send timer are noted under the hold too, but neither is a reason for a
    // write to give up.
    raise(SIGCONT);
    raise(SIGALRM);
    EXPECT_FALSE(terminalSignals::actionWaiting());
    raise(SIGUSR1);
    EXPECT_TRUE(terminalSignals::actionWaiting());
  }
  EXPECT_FALSE(terminalSignals::actionWaiting());
  // The end displaces the other noted signals: neither take-again nor send is logged, although
  // SIGCONT and SIGALRM came first.
  EXPECT_EQ(actions.log, "give-back end:" + std::to_string(SIGUSR1) + " ");
  terminalSignals::uninstall(actions);
}

TEST(TerminalSignalsTest, IgnoredSignalsStayIgnoredAndOldHandlingComesBack) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  // Has to precede install, which looks at how the process already treats the signal.
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &before), 0);
  RecordingActions actions;
  terminalSignals::install(actions);
  raise(SIGHUP);  // as under nohup
  EXPECT_EQ(actions.log, "");
  terminalSignals::uninstall(actions);

  struct sigaction now {};
  sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  sigaction(SIGHUP, &before, nullptr);
}

// A write in the main flow reads errno after the call. If a handler left its EIO there, writeLoop
// would take a full terminal (EAGAIN) for one that is gone.
TEST(TerminalSignalsTest, HandlersKeepErrnoAsTheyFoundIt) {
  RecordingActions actions;
  terminalSignals::install(actions);
  errno = EAGAIN;
  raise(SIGALRM);
  raise(SIGCONT);
  EXPECT_EQ(errno, EAGAIN);
  terminalSignals::uninstall(actions);
}

}  // namespace
}  // namespace zarn
