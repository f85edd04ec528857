// The signal layer: handlers that only note which signal came, and the
// checkpoints and waits where the run acts on it (doc/development.md).
#pragma once

#include <chrono>
#include <csignal>

namespace zarn::signals {

/// Thrown at a checkpoint after an ending signal: the run unwinds, and
/// runProcess then ends the process by that signal.
struct EndingSignal {
  int number;
};

/// What a stop, a continue and an end do to the terminal: the display's, or
/// the start-up probe's before it. A stop is giveBack(), the stop itself and,
/// once continued, takeAgain(); an end is giveBack() and EndingSignal.
class JobControl {
 public:
  /// The terminal as ZARN found it.
  virtual void giveBack() = 0;
  /// The terminal as during the run again, nothing cached trusted.
  virtual void takeAgain() = 0;

 protected:
  ~JobControl() = default;
};

/// `control` is the one a stop, a continue and an end act on from now.
void setJobControl(JobControl& control) noexcept;
/// None is, if `control` was it.
void dropJobControl(const JobControl& control) noexcept;

/// While one lives, the ending signals, the stops and SIGCONT are caught and
/// noted; a signal the process was started to ignore stays ignored. Its end
/// puts the old handling back and then makes an end or a stop that was noted
/// and not yet made. One per process; on Windows it catches nothing.
class Caught {
 public:
  Caught();
  ~Caught();
  Caught(const Caught&) = delete;
  Caught& operator=(const Caught&) = delete;
};

namespace detail {
inline volatile std::sig_atomic_t noted = 0;  // a handler ran since the last act()
void act();
}  // namespace detail

/// A safe point: a noted stop or continue is made here; after an ending
/// signal the terminal is given back and EndingSignal thrown, once.
inline void checkpoint() {
  if (detail::noted) [[unlikely]] detail::act();
}

bool ending() noexcept;

/// Ends the process by `number` with its default action.
[[noreturn]] void endProcess(int number) noexcept;

/// Ignores `number` for the whole process (SIGPIPE, SIGXFSZ).
void ignore(int number) noexcept;

/// From now on a SIGBUS the kernel raises calls `take`, which leaves the
/// handler (a jump back to a guarded access) when the fault is its own; one
/// it returns from takes its course as if never caught. The one handler that
/// does more than take note (base/mapped_fault.h). False when refused. POSIX only.
bool catchBusFault(void (*take)()) noexcept;
/// What handled SIGBUS before catchBusFault does again.
void releaseBusFault() noexcept;

enum class Waited { Ready, TimedOut, Signal };

/// Waits until `fd` can be read (or written, with `output`), at most
/// `timeout` (negative: no limit). A signal cuts it short, also one noted
/// before it began. POSIX only.
Waited waitFor(int fd, bool output, std::chrono::milliseconds timeout);

/// Sleeps `pause`, cut short by a signal as waitFor is.
Waited sleepFor(std::chrono::milliseconds pause);

}  // namespace zarn::signals
