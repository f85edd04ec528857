// The printed-number form shared by the screen and ZARN.IDX: one sign
// position (a blank, or "-" for a negative number), the decimal digits
// without leading zeros, and one trailing blank.
#pragma once

#include <string>

namespace zarn {

/// The printed form of any integer; callers add no blanks of their own.
std::string numberText(long value);

}  // namespace zarn
