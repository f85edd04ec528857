#include "driver/process_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "base/signals.h"
#include "base/system_call.h"

namespace zarn {

bool prepareProcess() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself: the ones below are open by now.
    const int opened = retried([] { return ::open("/dev/null", O_RDWR | O_NOCTTY); });
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  signals::ignore(SIGXFSZ);
  // A reader of the copy on standard output that goes away must not end
  // the run: the write fails with EPIPE instead, and the copy stops.
  signals::ignore(SIGPIPE);
  return true;
}

}  // namespace zarn
