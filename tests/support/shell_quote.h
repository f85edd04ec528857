// shellQuote: one word for sh, whatever it holds (blanks, quotes, $).
#pragma once

#include <string>

namespace zarn::testing {

/// The text in single quotes, each single quote in it written as '\''.
inline std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace zarn::testing
