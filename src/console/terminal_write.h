// Writing to the terminal without ever waiting past a signal: the terminal
// descriptor is non-blocking, and a wait for room is a poll that a signal
// (or a deadline) ends. All three forms are async-signal-safe.
#pragma once

#include <cstddef>

namespace zarn {

enum class WriteOutcome {
  Done,         ///< every byte went out
  Interrupted,  ///< a signal that stops or ends the run is waiting to be acted on
  TimedOut,     ///< the terminal took no more before the deadline (held output, a stalled link)
  Gone,         ///< the terminal is gone (EIO, EPIPE, a closed descriptor): nothing more can go out
};

struct WriteResult {
  WriteOutcome outcome = WriteOutcome::Done;
  std::size_t written = 0;
  bool waited = false;  ///< the terminal took no more at once and the write waited for room
};

/// Milliseconds on the monotonic clock, for deadlines.
long long monotonicMilliseconds() noexcept;

/// Waits as long as the terminal needs, but returns Interrupted as soon as
/// stopOrEnd() says a signal is waiting. The main flow's way of writing.
WriteResult writeWaiting(int fd, const char* data, std::size_t size, bool (*stopOrEnd)()) noexcept;
/// Waits for room until deadline (monotonicMilliseconds), then gives up.
WriteResult writeBounded(int fd, const char* data, std::size_t size, long long deadline) noexcept;
/// Writes what the terminal takes at once and returns.
WriteResult writeAvailable(int fd, const char* data, std::size_t size) noexcept;

}  // namespace zarn
