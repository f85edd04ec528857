/*
 * Strips leading blanks from the command line and checks that a flag is exactly two characters,
 * both in range.
 */
#include "driver/command_line.h"

namespace zarn {

std::string argumentText(std::string_view commandLine) {
  const auto first = commandLine.find_first_not_of(' ');
  // Empty or all-blank text gives npos, which substr would answer with an exception.
  return first == std::string_view::npos ? std::string() : std::string(commandLine.substr(first));
}

bool isValidFlag(std::string_view flagText) {
  if (flagText.size() != 2) return false;
  const auto letter = static_cast<unsigned char>(flagText[0]);
  const auto digit = static_cast<unsigned char>(flagText[1]);
  return letter >= 'A' && letter <= 'D' && digit >= '1' && digit <= '8';
}

}  // namespace zarn
