#include "msgbase/guarded_open_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "driver/run_error.h"

namespace zarn {
namespace {

int accessFlags(GuardedAccess access) {
  switch (access) {
    case GuardedAccess::ReadWriteCreate: return O_RDWR | O_CREAT;
    case GuardedAccess::ReadOnly: return O_RDONLY;
    case GuardedAccess::WriteTruncate: return O_WRONLY | O_CREAT | O_TRUNC;
    case GuardedAccess::WriteExclusive: return O_WRONLY | O_CREAT | O_EXCL;
  }
  return O_RDONLY;
}

[[noreturn]] void fail(const std::string& name, int error) { throw RunError(name, std::strerror(error)); }

}  // namespace

int guardedOpen(int directoryFd, const std::string& name, GuardedAccess access) {
  // O_NONBLOCK: opening a named pipe would otherwise wait for a writer for
  // ever; it is refused below like anything else that is no plain file.
  int fd;
  do {
    fd = ::openat(directoryFd, name.c_str(), accessFlags(access) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail(name, errno);

  // A directory opens read-only without complaint; only plain files will do.
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    fail(name, error);
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    throw RunError(name, "not a plain file");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    fail(name, error);
  }
  return fd;
}

}  // namespace zarn
