// What ZARN does with the signals that stop or end it while it has the
// terminal. Stops (SIGTSTP, SIGTTIN, SIGTTOU) give the terminal back as at
// the end of a run and then stop; SIGCONT takes it again. The signals that
// end a process by default give the terminal back and are then raised again
// with their default action, so the parent sees the signal. Inside a
// SignalHold (a board file being written, the display changing its buffer)
// a signal is only noted, and acted on as the outermost hold ends.
//
// The handlers are the signal layer's (base/signal_layer.h); they reach the
// terminal through SignalActions, whose functions are async-signal-safe.
#pragma once

namespace zarn {

/// What the handlers do to the terminal and to the process. The display (or
/// the start-up probe before it) does the terminal part; the process part is
/// the real one except in tests. Each function runs in a handler or as a
/// hold ends, with the caught signals blocked, and must be async-signal-safe.
class SignalActions {
 public:
  virtual ~SignalActions() = default;
  /// The terminal as at the end of a run: output sent, cursor shown at the
  /// model's cursor, scroll region, auto-wrap and colours reset, modes restored.
  virtual void giveBack() noexcept = 0;
  /// After a stop: the terminal as during the run again, nothing cached trusted.
  virtual void takeAgain() noexcept = 0;
  /// Sends output that has waited long enough, without waiting for the terminal.
  virtual void sendHeldOutput() noexcept {}
  /// Stops the process with the signal's default action; returns when continued.
  virtual void stopProcess(int signal) noexcept;
  /// Ends the process with the signal's default action.
  virtual void endProcess(int signal) noexcept;
};

namespace terminalSignals {

/// Catches the signals for actions (replacing the actions of an earlier
/// call): the give-back becomes the first end action. A signal the process
/// was started to ignore stays ignored.
void install(SignalActions& actions);
/// Puts the earlier handling back, if actions is the installed one; an
/// ending signal still waiting for a hold is then raised.
void uninstall(const SignalActions& actions) noexcept;

/// Whether a stop or an end is waiting for the outermost hold to end: the
/// main flow's writes give up on seeing it. Async-signal-safe.
bool actionWaiting() noexcept;

/// Arms the one-shot timer after which sendHeldOutput runs, unless armed.
void armSendTimer(int milliseconds) noexcept;

}  // namespace terminalSignals

}  // namespace zarn
