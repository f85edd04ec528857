#include "driver/process_start.h"

#include <csignal>

#include "driver/standard_descriptors.h"

namespace zarn {

bool prepareProcess() noexcept {
  if (!openClosedStandardDescriptors()) return false;
  std::signal(SIGXFSZ, SIG_IGN);
  return true;
}

}  // namespace zarn
