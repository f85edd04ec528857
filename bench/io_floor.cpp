// The physical floor for the benchmark: the file I/O a ZARN run on a board
// from make_big_board cannot do without, with the board files read in
// 1 MiB blocks. Run in the board's directory, it opens the folder and the
// files in ZARN's order, reads ZARN.DAT and ZARN.IDX, reads record 1 of
// MSGINFO.BBS, and creates the new ZARN.IDX beside the old one (a name of
// its own, exclusive, locked, with the old file's mode and owner) before the
// pass. It reads the user records up to the first empty name; with a
// progress number other than 0 it searches the index for it from the start;
// then it reads the headers and index entries from there to the first entry
// of board 0, and per mark does what ZARN does on a local file system:
// through a shared mapping of MSGHDR.BBS, number and recipient compared
// afresh and the received bit ORed in (bench_mark.h). After the pass MSGHDR.BBS is made
// durable (fdatasync), the new ZARN.IDX is written, synced and renamed over
// the old one, the folder is synced and scanned for stale temporaries.
// Which headers are marked comes from BENCH.MRK, as for io_limit.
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

/// Records of one file served from 1 MiB blocks, each one positioned read;
/// a record the block does not hold whole is read with a new block from it.
class Blocks {
 public:
  Blocks(int fd, std::size_t length) : fd_(fd), length_(length), block_(kBlock / length * length) {}

  /// Record n (from 1), its missing bytes zero.
  const std::uint8_t* record(long n) {
    const off_t offset = static_cast<off_t>(n - 1) * static_cast<off_t>(length_);
    if (offset < start_ || offset + static_cast<off_t>(length_) > start_ + filled_) {
      const ssize_t count = ::pread(fd_, block_.data(), block_.size(), offset);
      if (count < 0) fail("read");
      start_ = offset;
      filled_ = count;
      if (static_cast<std::size_t>(count) < length_)
        std::memset(block_.data() + count, 0, length_ - static_cast<std::size_t>(count));
    }
    return block_.data() + (offset - start_);
  }

 private:
  static constexpr std::size_t kBlock = 1024 * 1024;
  int fd_;
  std::size_t length_;
  std::vector<std::uint8_t> block_;
  off_t start_ = 0;
  off_t filled_ = 0;
};

std::int16_t int16At(const std::uint8_t* bytes) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
}

}  // namespace

int main() {
  bench::program = "io_floor";
  bench::openFolder();
  readWhole("ZARN.DAT");
  const int users = openFile("USERS.BBS", O_RDWR | O_CREAT);
  const int headers = openFile("MSGHDR.BBS", O_RDWR | O_CREAT);
  const int index = openFile("MSGIDX.BBS", O_RDWR | O_CREAT);
  const long progress = std::strtol(readWhole("ZARN.IDX").c_str(), nullptr, 10);
  const int info = openFile("MSGINFO.BBS", O_RDWR | O_CREAT);
  std::uint8_t infoRecord[4] = {};
  if (::pread(info, infoRecord, sizeof infoRecord, 0) < 0) fail("read");
  ::close(info);
  const std::string marks = readWhole("BENCH.MRK");

  const bench::Temporary next = bench::createTemporary("floor");
  bench::MappedHeaders mapped(headers);

  Blocks userRecords(users, 158);
  for (long r = 1; userRecords.record(r)[0] != 0; ++r) {
  }

  Blocks headerRecords(headers, 187);
  Blocks indexEntries(index, 3);
  long r = 1;
  if (progress != 0) {
    while (int16At(indexEntries.record(r)) < progress && indexEntries.record(r)[2] != 0) ++r;
    if (indexEntries.record(r)[2] == 0) return 0;  // not found: ZARN ends the run here
  }
  std::int16_t lastExamined = 0;
  for (; indexEntries.record(r)[2] != 0; ++r) {
    const std::uint8_t* header = headerRecords.record(r);
    const int writes = static_cast<std::size_t>(r) <= marks.size() ? static_cast<unsigned char>(marks[static_cast<std::size_t>(r - 1)]) : 0;
    for (int k = 0; k < writes; ++k)
      if (!mapped.mark(r, header)) fail("mark");
    lastExamined = int16At(header);
  }
  if (::fdatasync(headers) != 0) fail("fdatasync");
  ::close(users);
  ::close(headers);
  ::close(index);

  bench::saveProgress(next, lastExamined);
  return 0;
}
