// The command-line text on Windows: one text, not a list of words, from
// which the program name is cut as the C runtime cuts argv[0].
#pragma once

#include <string>
#include <string_view>

namespace zarn {

/// Everything after the program name, the separator behind the name included.
/// The name ends, as for the C runtime's argv[0], at the first blank or tab
/// outside double quotes; each quote only switches quoting on or off.
std::string textAfterProgramName(std::string_view commandLine);

}  // namespace zarn
