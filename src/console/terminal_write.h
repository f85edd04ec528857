// Writing to the terminal, whose descriptor is non-blocking: a wait for room
// is a poll that a signal or a deadline ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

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

using Deadline = std::chrono::steady_clock::time_point;

/// Waits for room until `deadline`, signals or not; without one, as long as
/// the terminal needs, until a signal comes.
WriteResult writeTerminal(int fd, const char* data, std::size_t size, std::optional<Deadline> deadline) noexcept;

}  // namespace zarn
