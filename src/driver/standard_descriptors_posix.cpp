#include <fcntl.h>
#include <unistd.h>

#include "base/system_call.h"
#include "driver/standard_descriptors.h"

namespace zarn {

bool openClosedStandardDescriptors() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself: the ones below are open by now.
    const int opened = retried([] { return ::open("/dev/null", O_RDWR | O_NOCTTY); });
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
}

}  // namespace zarn
