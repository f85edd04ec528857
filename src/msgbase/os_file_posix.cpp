// OsFile on POSIX: file descriptors, positioned reads and writes with
// pread/pwrite, every call retried on EINTR.
#include "msgbase/os_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <utility>

#include "driver/run_error.h"
#include "msgbase/guarded_open_posix.h"

namespace zarn {
namespace {

// The error number comes in by value, so building the message cannot disturb it; callers pass
// errno straight after the failed call.
[[noreturn]] void fail(const std::string& what, int error) {
  throw RunError(what + ": " + std::strerror(error));
}

GuardedAccess guardedAccess(OsFile::Mode mode) {
  switch (mode) {
    case OsFile::Mode::ReadWriteCreate: return GuardedAccess::ReadWriteCreate;
    case OsFile::Mode::ReadOnly: return GuardedAccess::ReadOnly;
    case OsFile::Mode::WriteTruncate: return GuardedAccess::WriteTruncate;
    case OsFile::Mode::WriteExclusive: return GuardedAccess::WriteExclusive;
  }
  // Reached only by a value that is none of the four enumerators, as each of those returns above.
  return GuardedAccess::ReadOnly;
}

/// Runs a system call again for as long as a signal interrupts it.
template <typename Call>
auto retried(Call call) {
  // Only a negative result with EINTR repeats. Success, a short count or another error ends the
  // loop at once, with errno as the call left it, which fail() relies on.
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

off_t checkedOffset(std::uint64_t offset) {
  // off_t is signed, so a larger value would turn negative in the cast. With a 64-bit off_t, 2^63
  // - 1 passes and 2^63 is refused.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    throw RunError("file offset out of range");
  }
  return static_cast<off_t>(offset);
}

}  // namespace

void OsFile::open(const std::string& path, Mode mode) {
  // The new file is opened before the old one is closed: if this throws, handle_ still names the
  // old file.
  const int fd = guardedOpen(AT_FDCWD, path, guardedAccess(mode));
  close();
  handle_ = fd;
}

std::size_t OsFile::readAt(std::uint64_t offset, void* data, std::size_t size) {
  const off_t position = checkedOffset(offset);
  // pread leaves the descriptor's own position alone, so these calls can be mixed with read() and
  // write(). The count may be below `size`, and is 0 at the end of the file.
  const ssize_t count = retried([&] { return ::pread(static_cast<int>(handle_), data, size, position); });
  if (count < 0) fail("read failed", errno);
  return static_cast<std::size_t>(count);
}

void OsFile::writeAt(std::uint64_t offset, const void* data, std::size_t size) {
  const off_t position = checkedOffset(offset);
  const ssize_t count = retried([&] { return ::pwrite(static_cast<int>(handle_), data, size, position); });
  if (count < 0) fail("write failed", errno);
  // The bytes already accepted stay in the file; the error undoes nothing.
  if (static_cast<std::size_t>(count) != size) throw RunError("write accepted only in part");
}

std::size_t OsFile::read(void* data, std::size_t size) {
  // Starts at the descriptor's position and moves it on by the count returned, so successive calls
  // continue one another.
  const ssize_t count = retried([&] { return ::read(static_cast<int>(handle_), data, size); });
  if (count < 0) fail("read failed", errno);
  return static_cast<std::size_t>(count);
}

void OsFile::write(const void* data, std::size_t size) {
  const ssize_t count = retried([&] { return ::write(static_cast<int>(handle_), data, size); });
  if (count < 0) fail("write failed", errno);
  if (static_cast<std::size_t>(count) != size) throw RunError("write accepted only in part");
}

void OsFile::sync() {
  if (retried([&] { return ::fsync(static_cast<int>(handle_)); }) != 0) fail("sync failed", errno);
}

bool OsFile::close() {
  // Closing twice is harmless: handle_ becomes -1 before the result is known, even when the close
  // fails, so a descriptor number the system has since given to another file is never closed here.
  if (handle_ < 0) return true;
  // Not retried on EINTR: the descriptor is released either way.
  const int result = ::close(static_cast<int>(std::exchange(handle_, -1)));
  return result == 0;
}

}  // namespace zarn
