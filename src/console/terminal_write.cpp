#include "console/terminal_write.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "base/signals.h"

namespace zarn {

long long monotonicMilliseconds() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace {

/// The loop behind both forms: wait(fd) waits for room and says how it ended.
template <typename Wait>
WriteResult writeLoop(int fd, const char* data, std::size_t size, Wait wait) noexcept {
  WriteResult result;
  while (result.written < size) {
    const ssize_t n = ::write(fd, data + result.written, size - result.written);
    if (n > 0) {
      result.written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) result.outcome = wait(-1);  // -1: only whether to go on
    else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) result.outcome = WriteOutcome::Gone;
    else {
      result.waited = true;
      result.outcome = wait(fd);
    }
    if (result.outcome != WriteOutcome::Done) return result;
  }
  return result;
}

}  // namespace

WriteResult writeWaiting(int fd, const char* data, std::size_t size) noexcept {
  return writeLoop(fd, data, size, [](int room) {
    if (room < 0 || signals::waitFor(room, true, std::chrono::milliseconds(-1)) == signals::Waited::Signal)
      return WriteOutcome::Interrupted;
    return WriteOutcome::Done;
  });
}

WriteResult writeBounded(int fd, const char* data, std::size_t size, long long deadline) noexcept {
  return writeLoop(fd, data, size, [deadline](int room) {
    const long long left = deadline - monotonicMilliseconds();
    if (left <= 0) return WriteOutcome::TimedOut;
    pollfd wanted{room, POLLOUT, 0};
    if (room >= 0) ::poll(&wanted, 1, static_cast<int>(left));  // a signal only makes it look again
    return WriteOutcome::Done;
  });
}

}  // namespace zarn
