// SignalHold: a scope during which a signal that ends or stops the run is
// not acted on. A header's mark and the save's rename are made inside one,
// so a signal never cuts them in two; the signal takes effect as the
// outermost hold ends. The terminal code also holds over its own changes.
// The signal layer's handlers honour a hold (base/signal_layer.h); a signal
// that no handler catches takes its default action at once, which the
// one-byte marks and the rename leave consistent all the same.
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

/// What the end of the outermost hold calls: the signal layer's "act on what
/// came meanwhile". One action for the process; null for none.
using HeldSignalRelease = void (*)();
void setHeldSignalRelease(HeldSignalRelease release) noexcept;

}  // namespace zarn
