// Writing to the terminal, whose descriptor is non-blocking: a wait for room
// is a poll that a signal or a deadline ends.
#pragma once

#include <cstddef>

namespace zarn {

enum class WriteOutcome {
  Done,         ///< every byte went out
  Interrupted,  ///< a signal came: the run acts on it before writing on
  TimedOut,     ///< the terminal took no more before the deadline (held output, a stalled link)
  Gone,         ///< the terminal is gone (EIO, EPIPE, a closed descriptor)
};

struct WriteResult {
  WriteOutcome outcome = WriteOutcome::Done;
  std::size_t written = 0;
  bool waited = false;  ///< the terminal took no more at once and the write waited for room
};

/// Milliseconds on the monotonic clock, for deadlines.
long long monotonicMilliseconds() noexcept;

/// Waits for room until `deadline` (monotonicMilliseconds), signals or not;
/// with kUntilASignal, as long as the terminal needs, until a signal comes.
WriteResult writeTerminal(int fd, const char* data, std::size_t size, long long deadline) noexcept;
inline constexpr long long kUntilASignal = -1;

}  // namespace zarn
