// The command-line text on Windows: one text, not a list of words.
#include "driver/command_line.h"

#include <windows.h>

namespace zarn {

std::string textAfterProgramName(std::string_view commandLine) {
  bool quoted = false;
  std::size_t end = 0;
  for (; end < commandLine.size(); ++end) {
    const char c = commandLine[end];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      break;
    }
  }
  // With an unclosed quote, end reaches the size and the result is empty.
  return std::string(commandLine.substr(end));
}

std::string commandLineText(int, const char* const*) {
  // GetCommandLineW in code page 437 (characters it lacks become "?").
  const wchar_t* wide = GetCommandLineW();
  const int length = WideCharToMultiByte(437, WC_NO_BEST_FIT_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
  // The length counts the terminating zero, so 1 means empty text and 0 a failed conversion.
  if (length <= 1) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(437, WC_NO_BEST_FIT_CHARS, wide, -1, text.data(), length, nullptr, nullptr);
  text.pop_back();  // the terminating zero
  return textAfterProgramName(text);
}

}  // namespace zarn
