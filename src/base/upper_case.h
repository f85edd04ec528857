// upperCase: the board's upper-casing of a code-page-437 byte string.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zarn {

/// a-z and the seven code-page-437 letters with a capital become capitals;
/// every other byte stays. The length never changes.
std::string upperCase(std::string_view text);

/// The same mapping for one byte.
unsigned char upperCaseByte(unsigned char byte);

/// The same mapping as a table indexed by the byte, for loops over many bytes.
extern const std::array<unsigned char, 256> kUpperCaseTable;

}  // namespace zarn
