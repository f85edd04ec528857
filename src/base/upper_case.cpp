#include "base/upper_case.h"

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

}  // namespace

constexpr std::array<unsigned char, 256> kUpperCaseTable = [] {
  std::array<unsigned char, 256> table{};
  for (std::size_t byte = 0; byte < table.size(); ++byte) table[byte] = capitalOf(static_cast<unsigned char>(byte));
  return table;
}();

unsigned char upperCaseByte(unsigned char byte) { return kUpperCaseTable[byte]; }

std::string upperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(kUpperCaseTable[static_cast<unsigned char>(c)]);
  return result;
}

}  // namespace zarn
