// The command-line text and the flag argument taken from it.
#pragma once

#include <string>
#include <string_view>

namespace zarn {

/// The text after the program name. On POSIX the shell has already split
/// and unquoted the words, so they are joined again with single blanks; on
/// Windows it is the process's own command-line text, as it stands, and
/// argc and argv are not needed.
std::string commandLineText(int argc, const char* const* argv);

/// The command-line text without its leading blanks (20h only; tabs stay).
std::string argumentText(std::string_view commandLine);

/// Whether an upper-cased flag text is a letter A-D followed by a digit 1-8.
bool isValidFlag(std::string_view flagText);

/// Windows: everything after the program name, the separator behind it
/// included. The name ends, as the C runtime's argv[0] does, at the first
/// blank or tab outside double quotes; each quote only switches quoting.
std::string textAfterProgramName(std::string_view commandLine);

}  // namespace zarn
