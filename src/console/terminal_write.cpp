/*
 * Alternates write attempts on a non-blocking descriptor with waits for room, until all bytes are
 * taken or an outcome other than Done ends the loop; the count written holds for each outcome.
 */
#include "console/terminal_write.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/signals.h"
#include "base/system_call.h"

namespace zarn {

WriteResult writeTerminal(int fd, const char* data, std::size_t size, std::optional<Deadline> deadline) noexcept {
  WriteResult result;
  const auto writeRest = [&] { return ::write(fd, data + result.written, size - result.written); };
  while (result.written < size && result.outcome == WriteOutcome::Done) {
    // Until a signal: an interrupted write ends it; else it is made again.
    const ssize_t n = deadline ? retried(writeRest) : writeRest();
    if (n > 0) {
      // A partial write moves the start on: 60 of 100 bytes taken leaves 40 to send from offset
      // 60.
      result.written += static_cast<std::size_t>(n);
    } else if (isInterrupted(n)) {
      result.outcome = WriteOutcome::Interrupted;
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      // Zero is tested before errno, which only a failed write sets.
      result.outcome = WriteOutcome::Gone;
    } else if (!deadline) {
      result.waited = true;
      if (signals::waitFor(fd, true, std::chrono::milliseconds(-1)) == signals::Waited::Signal)
        result.outcome = WriteOutcome::Interrupted;
    } else if (const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Deadline::clock::now());
               left.count() <= 0) {
      result.outcome = WriteOutcome::TimedOut;
    } else {
      // Rounding up makes 0.4 ms left a 1 ms poll, not a busy loop with timeout 0.
      pollfd room{fd, POLLOUT, 0};
      ::poll(&room, 1, static_cast<int>(left.count()));  // a signal only makes it look again
    }
  }
  return result;
}

}  // namespace zarn
