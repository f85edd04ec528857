#include "base/upper_case.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace zarn {
namespace {

constexpr unsigned char capitalOf(unsigned char byte) {
  if (byte >= 'a' && byte <= 'z') return static_cast<unsigned char>(byte - 0x20);
  switch (byte) {
    case 0x84: return 0x8E;  // a umlaut
    case 0x94: return 0x99;  // o umlaut
    case 0x81: return 0x9A;  // u umlaut
    case 0x82: return 0x90;  // e acute
    case 0xA4: return 0xA5;  // n tilde
    case 0x86: return 0x8F;  // a ring
    case 0x87: return 0x80;  // c cedilla
    default: return byte;
  }
}

constexpr std::array<unsigned char, 256> kUpperCaseTable = [] {
  std::array<unsigned char, 256> table{};
  for (std::size_t byte = 0; byte < table.size(); ++byte) table[byte] = capitalOf(static_cast<unsigned char>(byte));
  return table;
}();

void upperCaseEight(const char* in, char* out) {
  std::uint64_t word;
  std::memcpy(&word, in, 8);
  constexpr std::uint64_t kEveryByte = 0x0101010101010101u;
  if ((word & kEveryByte * 0x80) == 0) {
    // Bytes below 80h: each sum stays below 100h in its byte, so no byte
    // carries into the next, whatever the byte order.
    const std::uint64_t fromA = word + kEveryByte * (0x80 - 'a');      // high bit: at least 'a'
    const std::uint64_t pastZ = word + kEveryByte * (0x80 - 'z' - 1);  // high bit: past 'z'
    word ^= (fromA & ~pastZ & kEveryByte * 0x80) >> 2;                 // 20h off each a-z
    std::memcpy(out, &word, 8);
    return;
  }
  // A byte from 80h up, perhaps a code-page letter: by the table.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(kUpperCaseTable[static_cast<unsigned char>(in[i])]);
}

}  // namespace

void upperCaseInto(std::string_view text, char* out) {
  const std::size_t size = text.size();
  if (size < 8) {
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(kUpperCaseTable[static_cast<unsigned char>(text[i])]);
    return;
  }
  for (std::size_t i = 0; i + 8 < size; i += 8) upperCaseEight(text.data() + i, out + i);
  // The last eight bytes, overlapping the word before: upper-casing a capital
  // again leaves it, also where `out` is the text itself.
  upperCaseEight(text.data() + size - 8, out + size - 8);
}

std::string upperCase(std::string_view text) {
  std::string result(text);
  upperCaseInto(result, result.data());
  return result;
}

}  // namespace zarn
