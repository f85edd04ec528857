// The per-mark work that io_limit and io_floor share with ZARN: the header's
// start up to the end of its recipient (number, attribute byte, counted
// name) read afresh, the received bit ORed into the attribute byte, and that
// one byte written back.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace bench {

inline constexpr std::size_t kHeaderLength = 187;
inline constexpr std::size_t kAttribute = 24;
inline constexpr std::size_t kRecipient = 42;  // count byte, then up to 35 bytes

/// Marks header r (from 1), whose bytes as the pass read them are `header`;
/// false when a call failed.
inline bool markHeader(int headers, long r, const std::uint8_t* header) {
  const std::size_t count = header[kRecipient] < 35 ? header[kRecipient] : 35;
  const std::size_t length = kRecipient + 1 + count;
  const off_t start = static_cast<off_t>(r - 1) * static_cast<off_t>(kHeaderLength);
  std::uint8_t fresh[kHeaderLength];
  if (::pread(headers, fresh, length, start) != static_cast<ssize_t>(length)) return false;
  fresh[kAttribute] |= 0x10;
  return ::pwrite(headers, fresh + kAttribute, 1, start + static_cast<off_t>(kAttribute)) == 1;
}

}  // namespace bench
