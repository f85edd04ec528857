/*
 * Wraps the calling thread's last error code, so call it before anything else overwrites that.
 */
#include "base/system_call.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zarn {

std::error_code lastSystemError() {
#ifdef _WIN32
  return std::error_code(static_cast<int>(GetLastError()), std::system_category());
#else
  return std::error_code(errno, std::generic_category());
#endif
}

}  // namespace zarn
