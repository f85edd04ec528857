// The limit for the benchmark: only the file I/O that a ZARN run on a board
// from make_big_board must do, with no console and no other work. Run in the
// board's directory, it opens the folder and the files in ZARN's order, reads
// ZARN.DAT and ZARN.IDX, reads record 1 of MSGINFO.BBS, and creates the new
// ZARN.IDX beside the old one (a name of its own, exclusive, locked, with the
// old file's mode and owner) before the pass. It reads each user record up to
// the first empty name, then for every message from the resume point one positioned read of the
// header and one of the index entry, and per mark a fresh read of the
// header's start to its recipient's end and a write of the attribute byte. After the pass MSGHDR.BBS is
// made durable (fdatasync), the new ZARN.IDX is written, synced and renamed
// over the old one, the folder is synced and scanned for stale temporaries.
// Which headers are marked comes from BENCH.MRK, the generator's note of what
// ZARN decides, so no matching is done here. With a progress number other
// than 0 the index is searched for it from the start, one entry per read, and
// the pass begins there.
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
#include <vector>

#include "bench_mark.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "io_limit: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

int folder = -1;  // the board's directory, which every name is relative to

int openFile(const char* path, int flags) {
  const int fd = ::openat(folder, path, flags | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
  if (fd < 0) fail(path);
  return fd;
}

std::string readWhole(const char* path) {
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

/// One positioned read of a whole record; the missing bytes read as zero.
void readRecord(int fd, std::uint8_t* buffer, std::size_t length, long n) {
  const ssize_t count = ::pread(fd, buffer, length, static_cast<off_t>(n - 1) * static_cast<off_t>(length));
  if (count < 0) fail("read");
  std::memset(buffer + count, 0, length - static_cast<std::size_t>(count));
}

}  // namespace

int main() {
  folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) fail(".");
  readWhole("ZARN.DAT");
  const int users = openFile("USERS.BBS", O_RDWR | O_CREAT);
  const int headers = openFile("MSGHDR.BBS", O_RDWR | O_CREAT);
  const int index = openFile("MSGIDX.BBS", O_RDWR | O_CREAT);
  const long resumeAt = std::strtol(readWhole("ZARN.IDX").c_str(), nullptr, 10);
  const int info = openFile("MSGINFO.BBS", O_RDWR | O_CREAT);
  std::uint8_t infoRecord[4];
  readRecord(info, infoRecord, sizeof infoRecord, 1);
  ::close(info);
  const std::string marks = readWhole("BENCH.MRK");

  const std::string temporary = "ZARN.IDX." + std::to_string(::getpid()) + ".limit.tmp";
  const int progress = openFile(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL);
  if (::flock(progress, LOCK_EX | LOCK_NB) != 0) fail("flock");
  struct stat old {};
  if (::fstatat(folder, "ZARN.IDX", &old, AT_SYMLINK_NOFOLLOW) != 0) fail("ZARN.IDX");
  if (::fchmod(progress, old.st_mode & 07777) != 0) fail("fchmod");
  if (::fchown(progress, old.st_uid, old.st_gid) != 0 && errno != EPERM) fail("fchown");

  std::uint8_t user[158];
  long r = 1;
  do readRecord(users, user, sizeof user, r++);
  while (user[0] != 0);

  std::uint8_t header[187];
  std::uint8_t entry[3];
  std::int16_t lastExamined = 0;
  r = 1;
  if (resumeAt != 0) {
    readRecord(index, entry, sizeof entry, r);
    while (static_cast<std::int16_t>(entry[0] | (entry[1] << 8)) < resumeAt && entry[2] != 0)
      readRecord(index, entry, sizeof entry, ++r);
    if (entry[2] == 0) return 0;  // not found: ZARN ends the run here
  }
  readRecord(headers, header, sizeof header, r);
  readRecord(index, entry, sizeof entry, r);
  while (entry[2] != 0) {
    const int writes = static_cast<std::size_t>(r) <= marks.size() ? static_cast<unsigned char>(marks[static_cast<std::size_t>(r - 1)]) : 0;
    for (int k = 0; k < writes; ++k)
      if (!bench::markHeader(headers, r, header)) fail("mark");
    lastExamined = static_cast<std::int16_t>(header[0] | (header[1] << 8));
    ++r;
    readRecord(headers, header, sizeof header, r);
    readRecord(index, entry, sizeof entry, r);
  }
  if (::fdatasync(headers) != 0) fail("fdatasync");
  ::close(users);
  ::close(headers);
  ::close(index);

  const std::string line = (lastExamined < 0 ? "" : " ") + std::to_string(lastExamined) + " \r\n";
  if (::write(progress, line.data(), line.size()) != static_cast<ssize_t>(line.size())) fail("ZARN.IDX");
  if (::fsync(progress) != 0) fail("fsync");
  if (::renameat(folder, temporary.c_str(), folder, "ZARN.IDX") != 0) fail("rename");
  ::close(progress);
  if (::fsync(folder) != 0) fail("fsync folder");

  // The scan for temporaries that dead runs left: one pass over the folder.
  DIR* listing = ::fdopendir(::dup(folder));
  if (listing == nullptr) fail("fdopendir");
  while (::readdir(listing) != nullptr) {
  }
  ::closedir(listing);
  ::close(folder);
  return 0;
}
