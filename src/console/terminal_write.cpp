#include "console/terminal_write.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace zarn {

long long monotonicMilliseconds() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace {

constexpr int kWaitSliceMilliseconds = 100;

/// The one loop behind the three forms: waitMs() gives how long to wait for
/// room (negative: for ever, 0: not at all); stop() ends the wait early.
template <typename WaitMs, typename Stop>
WriteResult writeLoop(int fd, const char* data, std::size_t size, WaitMs waitMs, Stop stop) noexcept {
  WriteResult result;
  while (result.written < size) {
    const ssize_t n = ::write(fd, data + result.written, size - result.written);
    if (n > 0) {
      result.written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (stop()) return {WriteOutcome::Interrupted, result.written, result.waited};
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return {WriteOutcome::Gone, result.written, result.waited};
    const int wait = waitMs();
    if (wait == 0) return {WriteOutcome::TimedOut, result.written, result.waited};
    // A signal noted just before the wait would not end it: waiting for
    // ever is waiting in slices, each ending with a look at stop().
    if (stop()) return {WriteOutcome::Interrupted, result.written, result.waited};
    result.waited = true;
    pollfd room{fd, POLLOUT, 0};
    const int ready = ::poll(&room, 1, wait < 0 ? kWaitSliceMilliseconds : wait);
    if (ready < 0 && errno == EINTR && stop()) return {WriteOutcome::Interrupted, result.written, result.waited};
    if (ready > 0 && (room.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return {WriteOutcome::Gone, result.written, result.waited};
  }
  return result;
}

}  // namespace

WriteResult writeWaiting(int fd, const char* data, std::size_t size, bool (*stopOrEnd)()) noexcept {
  return writeLoop(fd, data, size, [] { return -1; }, stopOrEnd);
}

WriteResult writeBounded(int fd, const char* data, std::size_t size, long long deadline) noexcept {
  return writeLoop(
      fd, data, size,
      [deadline] {
        const long long left = deadline - monotonicMilliseconds();
        return left > 0 ? static_cast<int>(left) : 0;
      },
      [] { return false; });
}

WriteResult writeAvailable(int fd, const char* data, std::size_t size) noexcept {
  return writeLoop(fd, data, size, [] { return 0; }, [] { return false; });
}

}  // namespace zarn
