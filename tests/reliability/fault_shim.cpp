// A preload library for the fault tests: makes libfiu's POSIX preload fail
// exactly the k-th call of one kind on one file, which fiu-run alone cannot
// aim at (it fails the first call, or calls at random).
//
//   ZARN_FAULT="posix/io/rw/pread MSGIDX.BBS 3"   fail the 3rd pread on MSGIDX.BBS
//   ZARN_FAULT="short/pwrite MSGHDR.BBS 1"        the 1st pwrite on MSGHDR.BBS writes half its bytes
//   ZARN_FAULT="posix/io/rw/pwrite *.tmp 1 28"    the 1st pwrite on a temporary fails with errno 28 (ENOSPC)
//   ZARN_FAULT_LOG=/some/file                     "fired ..." is appended when it does
//   ZARN_FAULT_NO_MAP=MSGHDR.BBS                  every mmap of that file fails (ENODEV), as
//                                                 on a file system without a shared mapping
//
// Without libfiu loaded the shim fails the same calls itself.
// The file is a pattern (fnmatch) for the base name the descriptor was opened
// with, or for the path argument (open, openat, opendir, rename's old name);
// descriptors opened with O_PATH belong to no file.
// Load it in front of libfiu's library:
//   LD_PRELOAD="libzarn_fault_shim.so /usr/lib/fiu/fiu_posix_preload.so"
// Each wrapper here notes the call's file and hands on to libfiu's wrapper,
// whose failure point then asks the callback below. The failed call sets errno
// to EIO unless the request names another (EINTR would be retried by ZARN and
// so never seen).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using FiuCallback = int(const char* name, int* failnum, void** failinfo, unsigned int* flags);

// Plain arrays only: calls can come before any constructor of this library has run.
constexpr std::size_t kNameSize = 256;
constexpr int kDescriptors = 1024;

struct Fault {
  char point[kNameSize];  // libfiu failure point, e.g. posix/io/rw/pread
  char file[kNameSize];   // pattern for the file's base name
  long nth;               // which matching call fails, from 1
  long seen;              // matching calls so far
  int error;              // the failed call's errno
};

Fault fault;
bool viaFiu = false;  // libfiu is loaded and fails the calls; else the shim does
thread_local char currentFile[kNameSize];      // file of the call being wrapped
char descriptorFiles[kDescriptors][kNameSize];  // descriptor -> base name it was opened with

void copyName(char* to, const char* from) {
  std::strncpy(to, from, kNameSize - 1);
  to[kNameSize - 1] = '\0';
}

const char* baseName(const char* path) {
  if (path == nullptr) return "";
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr && slash[1] != '\0' ? slash + 1 : path;
}

void noteFile(const char* path) { copyName(currentFile, baseName(path)); }

void noteDescriptor(int fd) { copyName(currentFile, fd >= 0 && fd < kDescriptors ? descriptorFiles[fd] : ""); }

void noteOpened(int fd, const char* path) {
  if (fd >= 0 && fd < kDescriptors) copyName(descriptorFiles[fd], baseName(path));
}

/// Appends one line to the log with raw system calls, so the log is never a fault of its own.
void logLine(const std::string& line) {
  const char* path = std::getenv("ZARN_FAULT_LOG");
  if (path == nullptr) return;
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd < 0) return;
  [[maybe_unused]] const long written = syscall(SYS_write, fd, line.data(), line.size());
  syscall(SYS_close, fd);
}

/// Whether this call is the one to fail: the point named, the file matching, the nth such call.
bool strikes(const char* name) {
  if (std::strcmp(fault.point, name) != 0 || fnmatch(fault.file, currentFile, 0) != 0) return false;
  if (++fault.seen != fault.nth) return false;
  logLine(std::string("fired ") + fault.point + " " + currentFile + " " + std::to_string(fault.nth) + "\n");
  return true;
}

int decide(const char* name, int*, void**, unsigned int*) { return strikes(name) ? 1 : 0; }

/// Without libfiu (whose preload cannot live beside the sanitizers' runtime)
/// the shim fails the call itself, the way libfiu would: EIO, the call not made.
bool failsHere(const char* point) {
  if (viaFiu || !strikes(point)) return false;
  errno = fault.error;
  return true;
}

/// A write accepted only in part (a full disk): libfiu's "reduce" points cut
/// by a random amount, sometimes none, so this one is the shim's own and
/// always hands on half the bytes.
std::size_t shortened(const char* name, std::size_t size) { return strikes(name) ? size / 2 : size; }

__attribute__((constructor)) void setUp() {
  const char* request = std::getenv("ZARN_FAULT");
  if (request == nullptr) return;
  fault.error = EIO;
  if (std::sscanf(request, "%255s %255s %ld %d", fault.point, fault.file, &fault.nth, &fault.error) < 3) return;
  if (std::strncmp(fault.point, "short/", 6) == 0) return;  // the shim's own, not libfiu's
  auto init = reinterpret_cast<int (*)(unsigned int)>(dlsym(RTLD_DEFAULT, "fiu_init"));
  auto enable = reinterpret_cast<int (*)(const char*, int, void*, unsigned int, FiuCallback*)>(
      dlsym(RTLD_DEFAULT, "fiu_enable_external"));
  if (init == nullptr || enable == nullptr) return;
  init(0);
  viaFiu = enable(fault.point, 1, reinterpret_cast<void*>(static_cast<long>(fault.error)), 0, decide) == 0;
}

template <typename Function>
Function* next(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

int openVia(const char* function, const char* path, int flags, mode_t mode) {
  static auto* real = next<int(const char*, int, ...)>(function);
  noteFile(path);
  if (failsHere("posix/io/oc/open")) return -1;
  const int fd = real(path, flags, mode);
  noteOpened(fd, path);
  return fd;
}

/// libfiu wraps open but not openat, which ZARN opens its board files with:
/// the shim fails openat itself, counted as the same kind of call. A look-up
/// of a name on the way (O_PATH) opens nothing and is not counted.
int openatVia(const char* function, int directory, const char* path, int flags, mode_t mode) {
  static auto* real = next<int(int, const char*, int, ...)>(function);
  noteFile(path);
  if ((flags & O_PATH) == 0 && strikes("posix/io/oc/open")) {
    errno = fault.error;
    return -1;
  }
  const int fd = real(directory, path, flags, mode);
  // A descriptor opened only to look at a name (O_PATH) does no I/O; a failed
  // close of it loses nothing, so calls on it are not counted for that file.
  noteOpened(fd, (flags & O_PATH) != 0 ? "" : path);
  return fd;
}

}  // namespace

extern "C" {

int openat(int directory, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
  va_end(args);
  return openatVia("openat", directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
  va_end(args);
  return openatVia("openat64", directory, path, flags, mode);
}

// A fortified build calls these for an openat without a mode.
int __openat_2(int directory, const char* path, int flags) { return openatVia("__openat_2", directory, path, flags, 0); }

int __openat64_2(int directory, const char* path, int flags) {
  return openatVia("__openat64_2", directory, path, flags, 0);
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
  va_end(args);
  return openVia("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
  va_end(args);
  return openVia("open64", path, flags, mode);
}

int close(int fd) {
  static auto* real = next<int(int)>("close");
  noteDescriptor(fd);
  if (failsHere("posix/io/oc/close")) return -1;
  if (fd >= 0 && fd < kDescriptors) descriptorFiles[fd][0] = '\0';
  return real(fd);
}

ssize_t read(int fd, void* data, size_t size) {
  static auto* real = next<ssize_t(int, void*, size_t)>("read");
  noteDescriptor(fd);
  if (failsHere("posix/io/rw/read")) return -1;
  return real(fd, data, size);
}

ssize_t write(int fd, const void* data, size_t size) {
  static auto* real = next<ssize_t(int, const void*, size_t)>("write");
  noteDescriptor(fd);
  if (failsHere("posix/io/rw/write")) return -1;
  return real(fd, data, shortened("short/write", size));
}

ssize_t pread(int fd, void* data, size_t size, off_t offset) {
  static auto* real = next<ssize_t(int, void*, size_t, off_t)>("pread");
  noteDescriptor(fd);
  if (failsHere("posix/io/rw/pread")) return -1;
  return real(fd, data, size, offset);
}

ssize_t pread64(int fd, void* data, size_t size, off_t offset) {
  static auto* real = next<ssize_t(int, void*, size_t, off_t)>("pread64");
  noteDescriptor(fd);
  if (failsHere("posix/io/rw/pread")) return -1;
  return real(fd, data, size, offset);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  static auto* real = next<ssize_t(int, const void*, size_t, off_t)>("pwrite");
  noteDescriptor(fd);
  if (failsHere("posix/io/rw/pwrite")) return -1;
  return real(fd, data, shortened("short/pwrite", size), offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  static auto* real = next<ssize_t(int, const void*, size_t, off_t)>("pwrite64");
  noteDescriptor(fd);
  if (failsHere("posix/io/rw/pwrite")) return -1;
  return real(fd, data, shortened("short/pwrite", size), offset);
}

int fsync(int fd) {
  static auto* real = next<int(int)>("fsync");
  noteDescriptor(fd);
  if (failsHere("posix/io/sync/fsync")) return -1;
  return real(fd);
}

int fdatasync(int fd) {
  static auto* real = next<int(int)>("fdatasync");
  noteDescriptor(fd);
  if (failsHere("posix/io/sync/fdatasync")) return -1;
  return real(fd);
}

int rename(const char* from, const char* to) {
  static auto* real = next<int(const char*, const char*)>("rename");
  noteFile(from);
  if (failsHere("posix/io/dir/rename")) return -1;
  return real(from, to);
}

/// libfiu does not wrap renameat, with which ZARN replaces ZARN.IDX in its
/// folder: the shim fails it itself, counted as a rename.
int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  static auto* real = next<int(int, const char*, int, const char*)>("renameat");
  noteFile(from);
  if (strikes("posix/io/dir/rename")) {
    errno = EIO;
    return -1;
  }
  return real(fromFolder, from, toFolder, to);
}

void* mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset) {
  static auto* real = next<void*(void*, size_t, int, int, int, off_t)>("mmap");
  noteDescriptor(fd);
  const char* refused = std::getenv("ZARN_FAULT_NO_MAP");
  if (fd >= 0 && refused != nullptr && fnmatch(refused, currentFile, 0) == 0) {
    errno = ENODEV;
    return MAP_FAILED;
  }
  if (fd >= 0 && failsHere("posix/mm/mmap")) return MAP_FAILED;
  return real(address, size, protection, flags, fd, offset);
}

void* mmap64(void* address, size_t size, int protection, int flags, int fd, off_t offset) {
  return mmap(address, size, protection, flags, fd, offset);
}

DIR* fdopendir(int fd) {
  static auto* real = next<DIR*(int)>("fdopendir");
  noteDescriptor(fd);
  if (failsHere("posix/io/dir/fdopendir")) return nullptr;
  return real(fd);
}

DIR* opendir(const char* path) {
  static auto* real = next<DIR*(const char*)>("opendir");
  noteFile(path);
  if (failsHere("posix/io/dir/opendir")) return nullptr;
  return real(path);
}

}  // extern "C"
