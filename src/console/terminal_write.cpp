#include "console/terminal_write.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "base/signals.h"
#include "base/system_call.h"

namespace zarn {

long long monotonicMilliseconds() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

WriteResult writeTerminal(int fd, const char* data, std::size_t size, long long deadline) noexcept {
  WriteResult result;
  const auto writeRest = [&] { return ::write(fd, data + result.written, size - result.written); };
  while (result.written < size && result.outcome == WriteOutcome::Done) {
    // Until a signal: an interrupted write ends it; else it is made again.
    const ssize_t n = deadline == kUntilASignal ? writeRest() : retried(writeRest);
    if (n > 0) {
      result.written += static_cast<std::size_t>(n);
    } else if (isInterrupted(n)) {
      result.outcome = WriteOutcome::Interrupted;
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      result.outcome = WriteOutcome::Gone;
    } else if (deadline == kUntilASignal) {
      result.waited = true;
      if (signals::waitFor(fd, true, std::chrono::milliseconds(-1)) == signals::Waited::Signal)
        result.outcome = WriteOutcome::Interrupted;
    } else if (const long long left = deadline - monotonicMilliseconds(); left <= 0) {
      result.outcome = WriteOutcome::TimedOut;
    } else {
      pollfd room{fd, POLLOUT, 0};
      ::poll(&room, 1, static_cast<int>(left));  // a signal only makes it look again
    }
  }
  return result;
}

}  // namespace zarn
