#include "base/printed_number.h"

#include <charconv>

namespace zarn {

std::string numberText(long value) {
  // Magnitude as unsigned so that the most negative long has one too.
  const unsigned long magnitude =
      value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  std::string text(1, value < 0 ? '-' : ' ');
  text.append(digits, end);
  text.push_back(' ');
  return text;
}

}  // namespace zarn
