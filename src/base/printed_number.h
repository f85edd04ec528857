// The printed-number form shared by the screen and ZARN.IDX: a sign position
// (blank or "-"), the digits without leading zeros, one trailing blank.
#pragma once

#include <string>

namespace zarn {

/// The printed form of any integer; callers add no blanks of their own.
std::string numberText(long value);

}  // namespace zarn
