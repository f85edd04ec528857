/*
 * Turns a MirrorDisplay's cells into strings, row by row, with rows and columns counted from 1.
 */
#include "support/screen_text.h"

namespace zarn::testing {

std::string screenLine(const MirrorDisplay& screen, int line) {
  std::string text;
  for (int column = 1; column <= screen.width(); ++column)
    text += static_cast<char>(screen.cell(line, column).character);
  // On an all-blank row npos + 1 wraps to 0, so everything is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::vector<std::string> screenLines(const MirrorDisplay& screen) {
  std::vector<std::string> lines;
  for (int line = 1; line <= kScreenLines; ++line) lines.push_back(screenLine(screen, line));
  return lines;
}

}  // namespace zarn::testing
