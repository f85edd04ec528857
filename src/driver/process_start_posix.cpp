#include "driver/process_start.h"

#include <csignal>

#include "driver/standard_descriptors.h"

namespace zarn {

bool prepareProcess() noexcept {
  if (!openClosedStandardDescriptors()) return false;
  std::signal(SIGXFSZ, SIG_IGN);
  // A reader of the copy on standard output that goes away must not end
  // the run: the write fails with EPIPE instead, and the copy stops.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

}  // namespace zarn
