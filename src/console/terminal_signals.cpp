// The terminal's part of the signal layer: the give-back as the first end
// action, and the stops, continues and send timer as its job control.
#include "console/terminal_signals.h"

#include <atomic>

#include "base/signal_layer.h"

namespace zarn {

void SignalActions::stopProcess(int signal) noexcept { signalLayer::stopProcess(signal); }

void SignalActions::endProcess(int signal) noexcept { signalLayer::endProcess(signal); }

namespace terminalSignals {

namespace {

std::atomic<SignalActions*> installed{nullptr};
static_assert(std::atomic<SignalActions*>::is_always_lock_free);

void giveBackInstalled() {
  if (SignalActions* actions = installed.load()) actions->giveBack();
}

/// The installed actions as the layer's job control.
class TerminalJobControl final : public signalLayer::JobControl {
 public:
  void stop(int signal) noexcept override {
    if (SignalActions* actions = installed.load()) {
      actions->giveBack();
      actions->stopProcess(signal);  // SIGCONT's own handler takes it again
    }
  }
  void resume() noexcept override {
    if (SignalActions* actions = installed.load()) actions->takeAgain();
  }
  void timer() noexcept override {
    if (SignalActions* actions = installed.load()) actions->sendHeldOutput();
  }
  void end(int signal) noexcept override {
    if (SignalActions* actions = installed.load()) actions->endProcess(signal);
    else signalLayer::endProcess(signal);
  }
};
TerminalJobControl jobControl;

}  // namespace

void install(SignalActions& actions) {
  installed.store(&actions);
  signalLayer::setEndAction(signalLayer::EndAction::GiveBackTerminal, &giveBackInstalled);
  signalLayer::installJobControl(jobControl);
}

void uninstall(const SignalActions& actions) noexcept {
  if (installed.load() != &actions) return;
  // The end actions without the give-back first: an end the layer still
  // raises here finds the terminal already given back.
  signalLayer::setEndAction(signalLayer::EndAction::GiveBackTerminal, nullptr);
  signalLayer::uninstallJobControl(jobControl);
  installed.store(nullptr);
}

bool actionWaiting() noexcept { return signalLayer::stopOrEndWaiting(); }

void armSendTimer(int milliseconds) noexcept { signalLayer::armTimer(milliseconds); }

}  // namespace terminalSignals

}  // namespace zarn
