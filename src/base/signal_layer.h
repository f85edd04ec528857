// The signal layer: the one place that installs and removes ZARN's signal
// handlers, and what a signal that ends the run does first.
//
// An ending signal (kEndingSignals) that finds no SignalHold in force runs
// the end actions, each once and in their fixed order (the terminal given
// back, then the temporary for ZARN.IDX removed), and is then raised again
// with its default action, so the parent sees the signal. Inside a hold it is
// noted and acted on as the outermost hold ends. The stops are caught with
// them, and are held alike: outside a hold, the job control (which only the
// terminal has) makes the stop, or without one the default stop at once.
// Continues and the display's send timer go to the job control.
//
// Handlers are installed when the first user asks and removed when the last
// one goes, with every caught signal blocked meanwhile: a signal that comes
// during the change waits and then meets either handler, never neither. A
// signal the process was started to ignore stays ignored.
//
// The handlers touch lock-free atomics only and save errno; the end actions
// and the job control must be async-signal-safe. On Windows nothing is
// installed: a console's Ctrl+C and close are not signals there.
#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

namespace zarn::signalLayer {

/// The end actions, in the order they run.
enum class EndAction { GiveBackTerminal, RemoveTemporary };
inline constexpr int kEndActionCount = 2;
using EndFunction = void (*)();

/// Sets one end action, or clears it with null. Async-signal-safe.
void setEndAction(EndAction which, EndFunction action) noexcept;
/// Runs every end action that is set, in order; each runs once and is then
/// cleared. Async-signal-safe.
void runEndActions() noexcept;

#ifndef _WIN32
/// What the terminal does with job control while it has the terminal. Each
/// function runs in a handler or as a hold ends, with the caught signals
/// blocked.
class JobControl {
 public:
  virtual ~JobControl() = default;
  /// SIGTSTP, SIGTTIN, SIGTTOU: give the terminal back and stop (stopProcess).
  virtual void stop(int signal) noexcept = 0;
  /// SIGCONT: take the terminal again.
  virtual void resume() noexcept = 0;
  /// The send timer (armTimer) went off.
  virtual void timer() noexcept = 0;
  /// After the end actions: ends the process (endProcess); tests note it instead.
  virtual void end(int signal) noexcept;
};

/// The ending signal's default action: the process ends by that signal.
void endProcess(int signal) noexcept;
/// The stop signal's default action; returns once the process is continued.
/// A stop the system discards (an orphaned process group, where no shell
/// could continue it) is followed by a continue of ZARN's own.
void stopProcess(int signal) noexcept;

#endif

/// While one lives, the ending signals and the stops are caught.
class EndingSignalsCaught {
 public:
  EndingSignalsCaught();
  ~EndingSignalsCaught();
  EndingSignalsCaught(const EndingSignalsCaught&) = delete;
  EndingSignalsCaught& operator=(const EndingSignalsCaught&) = delete;
};

#ifndef _WIN32
/// Gives `control` the stops (replacing an earlier one), catches SIGCONT
/// and the timer for it, and the ending signals and stops with them.
void installJobControl(JobControl& control);
/// Removes what installJobControl added, if `control` is the installed one.
void uninstallJobControl(const JobControl& control) noexcept;

/// Whether an ending signal waits for the outermost hold. Async-signal-safe.
bool endWaiting() noexcept;
/// Whether a stop or an end waits: writes and waits of the main flow give up
/// on seeing it. Async-signal-safe.
bool stopOrEndWaiting() noexcept;

/// Arms the one-shot timer after which the job control's timer() runs, unless
/// it is armed or no job control is installed.
void armTimer(int milliseconds) noexcept;

/// Ignores `signal` for the whole process (SIGPIPE, SIGXFSZ).
void ignore(int signal) noexcept;
#endif

}  // namespace zarn::signalLayer
