// SignalHold: a scope during which a signal that ends or stops the run is
// not acted on. The board files are written inside one, so a signal never
// cuts a header write or the save in two; the signal takes effect as the
// outermost hold ends. The terminal code also holds over its own changes.
// It is the terminal code's handlers that honour a hold: without a terminal
// (cron) an ending signal takes its default action at once, which the
// one-byte marks and the save's rename leave consistent all the same.
//
// Safe to test from a signal handler: the state is lock-free atomics only.
#pragma once

namespace zarn {

class SignalHold {
 public:
  SignalHold() noexcept;
  /// Ending the outermost hold runs the release action when one is set.
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

  /// Whether some hold is in force. Async-signal-safe.
  static bool active() noexcept;
};

/// What the end of the outermost hold calls: the signal code's "act on what
/// came meanwhile". One action for the process; null for none.
using HeldSignalRelease = void (*)();
void setHeldSignalRelease(HeldSignalRelease release) noexcept;

/// What must be done right before a signal ends the run (the removal of the
/// temporary for ZARN.IDX), whoever ends it: the handler itself, or the
/// release of a hold. One async-signal-safe action for the process; null
/// for none.
using SignalEndAction = void (*)();
void setSignalEndAction(SignalEndAction action) noexcept;
/// Runs that action, if one is set. Async-signal-safe.
void runSignalEndAction() noexcept;

}  // namespace zarn
