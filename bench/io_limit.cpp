// The limit for the benchmark: only the file I/O that a ZARN run on a board
// from make_big_board must do, with no console and no other work. Run in the
// board's directory, it opens the folder and the files in ZARN's order, reads
// ZARN.DAT and ZARN.IDX, reads record 1 of MSGINFO.BBS, and creates the new
// ZARN.IDX beside the old one (a name of its own, exclusive, locked, with the
// old file's mode and owner) before the pass. It reads each user record up to
// the first empty name, then for every message from the resume point one positioned read of the
// header and one of the index entry, and per mark what ZARN does on a local
// file system: through a shared mapping of MSGHDR.BBS, number and recipient
// compared afresh and the received bit ORed in (bench_mark.h). After the pass MSGHDR.BBS is
// made durable (fdatasync), the new ZARN.IDX is written, synced and renamed
// over the old one, the folder is synced and scanned for stale temporaries.
// Which headers are marked comes from BENCH.MRK, the generator's note of what
// ZARN decides, so no matching is done here. With a progress number other
// than 0 the index is searched for it from the start, one entry per read, and
// the pass begins there.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_files.h"
#include "bench_mark.h"

namespace {

using bench::fail;
using bench::openFile;
using bench::readWhole;

/// One positioned read of a whole record; the missing bytes read as zero.
void readRecord(int fd, std::uint8_t* buffer, std::size_t length, long n) {
  const ssize_t count = ::pread(fd, buffer, length, static_cast<off_t>(n - 1) * static_cast<off_t>(length));
  if (count < 0) fail("read");
  std::memset(buffer + count, 0, length - static_cast<std::size_t>(count));
}

}  // namespace

int main() {
  bench::program = "io_limit";
  bench::openFolder();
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

  const bench::Temporary next = bench::createTemporary("limit");
  bench::MappedHeaders mapped(headers);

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
      if (!mapped.mark(r, header)) fail("mark");
    lastExamined = static_cast<std::int16_t>(header[0] | (header[1] << 8));
    ++r;
    readRecord(headers, header, sizeof header, r);
    readRecord(index, entry, sizeof entry, r);
  }
  if (::fdatasync(headers) != 0) fail("fdatasync");
  ::close(users);
  ::close(headers);
  ::close(index);

  bench::saveProgress(next, lastExamined);
  return 0;
}
