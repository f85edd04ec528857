// What io_limit and io_floor share besides the mark: a failure with the
// system's reason, the board's folder and its files, and the new ZARN.IDX,
// made before the pass and saved after it in the calls ZARN makes.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bench {

inline const char* program = "bench";  // named in the failure line
inline int folder = -1;                // the board's directory, which every name is relative to

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "%s: %s: %s\n", program, what, std::strerror(errno));
  std::exit(1);
}

/// The current directory, for every name after it.
inline void openFolder() {
  folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) fail(".");
}

inline int openFile(const char* path, int flags) {
  const int fd = ::openat(folder, path, flags | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
  if (fd < 0) fail(path);
  return fd;
}

inline std::string readWhole(const char* path) {
  const int fd = openFile(path, O_RDONLY);
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count < 0) fail(path);
    if (count == 0) break;
    text.append(chunk, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return text;
}

/// The new ZARN.IDX beside the old one, made before the pass.
struct Temporary {
  std::string name;
  int fd;
};

/// A name of its own (`tag` tells the programs apart), exclusive, locked,
/// with the old file's mode and owner.
inline Temporary createTemporary(const char* tag) {
  Temporary next{"ZARN.IDX." + std::to_string(::getpid()) + "." + tag + ".tmp", -1};
  next.fd = openFile(next.name.c_str(), O_WRONLY | O_CREAT | O_EXCL);
  if (::flock(next.fd, LOCK_EX | LOCK_NB) != 0) fail("flock");
  struct stat old {};
  if (::fstatat(folder, "ZARN.IDX", &old, AT_SYMLINK_NOFOLLOW) != 0) fail("ZARN.IDX");
  if (::fchmod(next.fd, old.st_mode & 07777) != 0) fail("fchmod");
  if (::fchown(next.fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) fail("fchown");
  return next;
}

/// After the pass: the line written, synced and renamed over the old
/// ZARN.IDX, the folder synced and scanned once for temporaries that dead
/// runs left, and closed.
inline void saveProgress(const Temporary& next, std::int16_t lastExamined) {
  const std::string line = (lastExamined < 0 ? "" : " ") + std::to_string(lastExamined) + " \r\n";
  if (::write(next.fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) fail("ZARN.IDX");
  if (::fsync(next.fd) != 0) fail("fsync");
  if (::renameat(folder, next.name.c_str(), folder, "ZARN.IDX") != 0) fail("rename");
  ::close(next.fd);
  if (::fsync(folder) != 0) fail("fsync folder");
  DIR* listing = ::fdopendir(::dup(folder));
  if (listing == nullptr) fail("fdopendir");
  while (::readdir(listing) != nullptr) {
  }
  ::closedir(listing);
  ::close(folder);
}

}  // namespace bench
