/*
 * Turns the start of a text into a double, and a double into a 16-bit integer. numericValue sends
 * a text beginning with '&' to patternValue and any other to decimalValue; both ignore what
 * follows the number and give 0 where they find none. Errors are left to roundToInt16, which also
 * rejects the infinity that decimalValue can return.
 */
#include "msgbase/numeric_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "base/run_error.h"

namespace zarn {
namespace {

constexpr int kMaxDigits = 18;
constexpr int kMaxScale = 306;  // |exponent - digits after the point|

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int digitValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Above every base in use, so the caller's `digit >= base` test ends the number here.
  return 99;
}

/// &H1F, &O17, &Q17, &B101 and &17: an unsigned 16-bit pattern taken as signed.
double patternValue(std::string_view item) {
  std::size_t i = 1;
  unsigned base = 8;
  if (i < item.size()) {
    switch (item[i]) {
      case 'H': case 'h': base = 16; ++i; break;
      case 'O': case 'o': case 'Q': case 'q': base = 8; ++i; break;
      case 'B': case 'b': base = 2; ++i; break;
      default: break;  // base 8, and this is the first digit
    }
  }
  unsigned long pattern = 0;
  bool anyDigit = false;
  for (; i < item.size(); ++i) {
    const unsigned digit = static_cast<unsigned>(digitValue(item[i]));
    if (digit >= base) break;
    pattern = pattern * base + digit;
    // Tested after each digit, so the pattern cannot grow until it wraps: &H10000 gives 0.
    if (pattern > 0xFFFF) return 0;
    anyDigit = true;
  }
  if (!anyDigit) return 0;
  // The top bit becomes the sign: &HFFFF gives -1 and &H8000 gives -32768.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(pattern));
}

double decimalValue(std::string_view item) {
  std::size_t i = 0;
  bool negative = false;
  if (i < item.size() && (item[i] == '+' || item[i] == '-')) negative = item[i++] == '-';

  std::string digits;
  int afterPoint = 0;
  for (; i < item.size() && isDigit(item[i]); ++i) digits += item[i];
  if (i < item.size() && item[i] == '.') {
    for (++i; i < item.size() && isDigit(item[i]); ++i, ++afterPoint) digits += item[i];
  }
  // Leading zeros count too: eighteen zeros and a 1 are 19 digits and give 0.
  if (digits.size() > kMaxDigits) return 0;

  long exponent = 0;
  if (i < item.size() && (item[i] == 'E' || item[i] == 'e' || item[i] == 'D' || item[i] == 'd')) {
    ++i;
    bool negativeExponent = false;
    if (i < item.size() && (item[i] == '+' || item[i] == '-')) negativeExponent = item[i++] == '-';
    // An exponent letter without digits voids the whole number: "12E" gives 0, not 12.
    if (i >= item.size() || !isDigit(item[i])) return 0;
    for (; i < item.size() && isDigit(item[i]); ++i) {
      // Anything this large is out of range already; stop before it overflows.
      if (exponent < 100000) exponent = exponent * 10 + (item[i] - '0');
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (digits.empty()) return 0;

  // "1.25E3" has the digits 125 and two after the point, so the scale is 1 and the text converted
  // is "125e1", which is 1250.
  const long scale = exponent - afterPoint;
  if (scale < -kMaxScale || scale > kMaxScale) return 0;

  // Digits and a power of ten, converted exactly rounded (no locale involved).
  const std::string text = digits + "e" + std::to_string(scale);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The scale limit keeps nonzero results at 1e-306 or above, so this can only mean too large, as
  // 999e306 is.
  if (error == std::errc::result_out_of_range) value = std::numeric_limits<double>::infinity();
  return negative ? -value : value;
}

}  // namespace

double numericValue(std::string_view item) {
  if (!item.empty() && item[0] == '&') return patternValue(item);
  return decimalValue(item);
}

std::int16_t roundToInt16(double value, const std::string& subject) {
  if (!std::isfinite(value)) throw RunError(subject, "number out of range");
  const double floor = std::floor(value);
  const double fraction = value - floor;  // exact for every double
  double rounded = floor;
  // 2.5 has the even floor 2 and stays there; 3.5 goes up to 4, and -2.5 from its floor -3 to -2.
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor, 2.0) != 0)) rounded = floor + 1;
  // Tested after rounding: 32767.5 becomes 32768 and is refused, while -32768.5 becomes -32768 and
  // passes.
  if (rounded < -32768 || rounded > 32767) throw RunError(subject, "number out of range");
  return static_cast<std::int16_t>(rounded);
}

}  // namespace zarn
