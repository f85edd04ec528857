// The board's numeric text conversion: how an item read from a text file
// becomes a number, and how that number is stored as a 16-bit integer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarn {

/// Reads as much of the item as fits the number form and ignores the rest:
/// &H/&O/&Q/&B (and bare &) 16-bit patterns taken as signed, or an optional
/// sign, decimal digits with an optional point and an E/D exponent. Never an
/// error: a text without a number, more than 18 digits, or an exponent out of
/// range gives 0.
double numericValue(std::string_view item);

/// Nearest integer, halfway values to the even neighbour; outside
/// -32768..32767 is a RunError naming `subject` (the file it was read from).
std::int16_t roundToInt16(double value, const std::string& subject = {});

}  // namespace zarn
