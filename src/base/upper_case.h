// upperCase: the board's upper-casing of a code-page-437 byte string.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zarn {

/// a-z and the seven code-page-437 letters with a capital become capitals;
/// every other byte stays. The length never changes.
std::string upperCase(std::string_view text);

/// The same mapping, written to `out`, which has room for text.size() bytes
/// (it may be text.data() itself). Eight plain-ASCII bytes at a time.
void upperCaseInto(std::string_view text, char* out);

/// The same mapping as a table indexed by the byte, for loops over many bytes.
extern const std::array<unsigned char, 256> kUpperCaseTable;

/// The same mapping on eight bytes held in a word, in the order they stand in
/// memory (as std::memcpy puts them there). Inline: the flagged-name look-up
/// calls it for every recipient.
inline std::uint64_t upperCaseWord(std::uint64_t word) {
  constexpr std::uint64_t kEveryByte = 0x0101010101010101u;
  if ((word & kEveryByte * 0x80) == 0) {
    // Bytes below 80h: each sum stays below 100h in its byte, so no byte
    // carries into the next, whatever the byte order.
    const std::uint64_t fromA = word + kEveryByte * (0x80 - 'a');      // high bit: at least 'a'
    const std::uint64_t pastZ = word + kEveryByte * (0x80 - 'z' - 1);  // high bit: past 'z'
    return word ^ ((fromA & ~pastZ & kEveryByte * 0x80) >> 2);         // 20h off each a-z
  }
  // A byte from 80h up, perhaps a code-page letter: by the table.
  unsigned char bytes[8];
  std::memcpy(bytes, &word, 8);
  for (unsigned char& byte : bytes) byte = kUpperCaseTable[byte];
  std::memcpy(&word, bytes, 8);
  return word;
}

}  // namespace zarn
