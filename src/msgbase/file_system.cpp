#include "msgbase/file_system.h"

#include "base/signals.h"

namespace zarn {

void FileSystem::pauseBeforeRetry(std::chrono::milliseconds pause) { signals::sleepFor(pause); }

bool isInterrupted(const std::error_code& error) { return error == std::errc::interrupted; }

bool isLockHeld(const std::error_code& error) {
  return error == std::errc::resource_unavailable_try_again || error == std::errc::operation_would_block;
}

}  // namespace zarn
