#include "driver/process_start.h"

#include <csignal>

#include "base/signals.h"
#include "driver/standard_descriptors.h"

namespace zarn {

bool prepareProcess() noexcept {
  if (!openClosedStandardDescriptors()) return false;
  signals::ignore(SIGXFSZ);
  // A reader of the copy on standard output that goes away must not end
  // the run: the write fails with EPIPE instead, and the copy stops.
  signals::ignore(SIGPIPE);
  return true;
}

}  // namespace zarn
