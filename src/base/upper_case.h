// upperCase: the board's upper-casing of a code-page-437 byte string: a-z and
// the seven code-page letters that have a capital; every other byte stays.
#pragma once

#include <string>
#include <string_view>

namespace zarn {

std::string upperCase(std::string_view text);

/// The same into `out`, which has room for text.size() bytes (it may be
/// text.data() itself). Eight plain-ASCII bytes at a time.
void upperCaseInto(std::string_view text, char* out);

}  // namespace zarn
