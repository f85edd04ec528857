// retried and lastSystemError: a system call made again after a signal, and
// its failure as an error whose message() is the system's own wording.
#pragma once

#include <cerrno>
#include <concepts>
#include <system_error>

namespace zarn {

inline bool isInterrupted(const std::error_code& error) { return error == std::errc::interrupted; }
template <std::signed_integral Result>
bool isInterrupted(Result result) {
  return result == -1 && errno == EINTR;
}

/// Makes `call` again for as long as a signal interrupts it and `again()`,
/// run between the tries, says so; its last result.
template <typename Call, typename Again>
auto retried(Call call, Again again) {
  auto result = call();
  while (isInterrupted(result) && again()) result = call();
  return result;
}

template <typename Call>
auto retried(Call call) {
  return retried(call, [] { return true; });
}

/// errno on POSIX, GetLastError() on Windows.
std::error_code lastSystemError();

}  // namespace zarn
