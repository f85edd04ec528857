// The limit for the benchmark: only the file I/O that a ZARN run on a board
// from make_big_board must do, with no console and no other work. Run in the
// board's directory, it opens the files in ZARN's order, reads ZARN.DAT and
// ZARN.IDX, reads record 1 of MSGINFO.BBS, reads each user record up to the
// first empty name, then for every message one positioned read of the header
// and one of the index entry, and one positioned write per mark, and at the
// end rewrites ZARN.IDX. Which headers are marked comes from BENCH.MRK, the
// generator's note of what ZARN decides, so no matching is done here.
// A progress number other than 0 is refused: the resume search is not timed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "io_limit: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

int openFile(const char* path, int flags) {
  const int fd = ::open(path, flags | O_CLOEXEC, 0666);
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
  readWhole("ZARN.DAT");
  const int users = openFile("USERS.BBS", O_RDWR | O_CREAT);
  const int headers = openFile("MSGHDR.BBS", O_RDWR | O_CREAT);
  const int index = openFile("MSGIDX.BBS", O_RDWR | O_CREAT);
  if (readWhole("ZARN.IDX").find_first_not_of(" 0\r\n") != std::string::npos) {
    std::fprintf(stderr, "io_limit: ZARN.IDX must hold 0\n");
    return 1;
  }
  const int info = openFile("MSGINFO.BBS", O_RDWR | O_CREAT);
  std::uint8_t infoRecord[4];
  readRecord(info, infoRecord, sizeof infoRecord, 1);
  ::close(info);
  const std::string marks = readWhole("BENCH.MRK");

  std::uint8_t user[158];
  long r = 1;
  do readRecord(users, user, sizeof user, r++);
  while (user[0] != 0);

  std::uint8_t header[187];
  std::uint8_t entry[3];
  std::int16_t lastExamined = 0;
  r = 1;
  readRecord(headers, header, sizeof header, r);
  readRecord(index, entry, sizeof entry, r);
  while (entry[2] != 0) {
    const int writes = static_cast<std::size_t>(r) <= marks.size() ? static_cast<unsigned char>(marks[static_cast<std::size_t>(r - 1)]) : 0;
    for (int k = 0; k < writes; ++k) {
      header[24] |= 0x10;
      if (::pwrite(headers, header, sizeof header, static_cast<off_t>(r - 1) * 187) != sizeof header) fail("write");
    }
    lastExamined = static_cast<std::int16_t>(header[0] | (header[1] << 8));
    ++r;
    readRecord(headers, header, sizeof header, r);
    readRecord(index, entry, sizeof entry, r);
  }
  ::close(users);
  ::close(headers);
  ::close(index);

  const std::string line = (lastExamined < 0 ? "" : " ") + std::to_string(lastExamined) + " \r\n";
  const int progress = openFile("ZARN.IDX", O_WRONLY | O_CREAT | O_TRUNC);
  if (::write(progress, line.data(), line.size()) != static_cast<ssize_t>(line.size())) fail("ZARN.IDX");
  ::close(progress);
  return 0;
}
