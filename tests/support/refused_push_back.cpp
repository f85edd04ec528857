// A preload library for the tests: the system refuses to put keys back into
// a terminal's input (TIOCSTI fails with EIO), as Linux does where
// dev.tty.legacy_tiocsti is 0. Every other ioctl goes on to the system.
// ZARN_PUSH_BACK_LOG=/some/file: "refused" is appended at each refusal.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (request == TIOCSTI) {
    if (const char* log = std::getenv("ZARN_PUSH_BACK_LOG")) {
      const int out = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (out >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(out, "refused\n", 8);
        ::close(out);
      }
    }
    errno = EIO;
    return -1;
  }
  using Ioctl = int (*)(int, unsigned long, ...);
  static const Ioctl next = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
  return next(fd, request, argument);
}
