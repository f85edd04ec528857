// The per-mark work that io_limit and io_floor share with ZARN on a local
// file system: through a shared mapping of MSGHDR.BBS, the header's number
// and recipient (count byte and name) compared afresh with the pass's copy,
// and the received bit ORed into the mapped attribute byte, atomically.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bench {

inline constexpr std::size_t kHeaderLength = 187;
inline constexpr std::size_t kAttribute = 24;
inline constexpr std::size_t kRecipient = 42;  // count byte, then up to 35 bytes

/// MSGHDR.BBS mapped whole, once.
class MappedHeaders {
 public:
  explicit MappedHeaders(int headers) {
    struct stat info {};
    if (::fstat(headers, &info) != 0 || info.st_size == 0) return;
    size_ = static_cast<std::size_t>(info.st_size);
    void* mapped = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, headers, 0);
    if (mapped != MAP_FAILED) bytes_ = static_cast<std::uint8_t*>(mapped);
  }
  ~MappedHeaders() {
    if (bytes_ != nullptr) ::munmap(bytes_, size_);
  }
  MappedHeaders(const MappedHeaders&) = delete;
  MappedHeaders& operator=(const MappedHeaders&) = delete;

  /// Marks header r (from 1), whose bytes as the pass read them are `header`;
  /// false when the file does not reach it or holds another message there.
  bool mark(long r, const std::uint8_t* header) {
    const std::size_t start = static_cast<std::size_t>(r - 1) * kHeaderLength;
    if (bytes_ == nullptr || start + kHeaderLength > size_) return false;
    std::uint8_t* record = bytes_ + start;
    const std::size_t count = header[kRecipient] < 35 ? header[kRecipient] : 35;
    if (std::memcmp(record, header, 2) != 0 || std::memcmp(record + kRecipient, header + kRecipient, 1 + count) != 0)
      return false;
    std::atomic_ref<std::uint8_t>(record[kAttribute]).fetch_or(0x10);
    return true;
  }

 private:
  std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace bench
