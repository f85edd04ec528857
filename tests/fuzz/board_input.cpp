/*
 * Cuts one byte string into a command line and the board's file sections, and joins such a board
 * back into bytes; a file left without a value does not exist.
 */
#include "board_input.h"

namespace zarn::fuzz {

BoardInput splitBoardInput(std::string_view bytes) {
  BoardInput board;
  const std::size_t lineEnd = bytes.find('\n');
  board.commandLine = std::string(bytes.substr(0, lineEnd));
  if (lineEnd == std::string_view::npos) return board;
  std::string_view rest = bytes.substr(lineEnd + 1);
  for (std::size_t k = 0; k < board.files.size(); ++k) {
    const bool last = k + 1 == board.files.size();
    // The last section is not searched, so separators in it stay part of the file.
    const std::size_t end = last ? std::string_view::npos : rest.find(kSeparator);
    const std::string_view section = rest.substr(0, end);
    if (section != kMissing) board.files[k] = std::string(section);
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + kSeparator.size());
  }
  return board;
}

std::string joinBoardInput(const BoardInput& board) {
  // Missing files at the end are dropped, as the split leaves files past the input's end unset.
  std::size_t present = board.files.size();
  while (present > 0 && !board.files[present - 1]) --present;
  if (present == 0) return board.commandLine;
  std::string bytes = board.commandLine + "\n";
  for (std::size_t k = 0; k < present; ++k) {
    if (k > 0) bytes += kSeparator;
    bytes += board.files[k] ? *board.files[k] : std::string(kMissing);
  }
  return bytes;
}

}  // namespace zarn::fuzz
