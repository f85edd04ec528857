// The command-line text on POSIX: the shell's words, joined again.
#include "driver/command_line.h"

namespace zarn {

std::string commandLineText(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

}  // namespace zarn
