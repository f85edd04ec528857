// TextCopyDisplay: a line mirror of the screen model that sends each line
// once, when it is finished.
#include "console/text_copy_display.h"

#include <algorithm>
#include <utility>

namespace zarn {

namespace {
constexpr int kLines = 25;
constexpr int kTextLines = 24;
}  // namespace

TextCopyDisplay::TextCopyDisplay(LineWriter write, int width, CursorPosition start)
    : write_(std::move(write)), width_(width), start_(start), cursor_(start) {
  // Nothing of the screen is ZARN's before it writes or clears: the cells
  // left of the start cursor hold the shell's text, not the run's.
  lines_.assign(kLines, Line{std::string(static_cast<std::size_t>(width_), ' '), width_});
  out_.reserve(static_cast<std::size_t>(width_) + 1);
}

void TextCopyDisplay::cellsWritten(int line, int column, std::string_view chars, std::uint8_t) {
  if (line != cursor_.line) {  // a text wrapped onto the next line
    leaveLine();
    cursor_ = {line, column};
  }
  if (line < 1 || line > kLines || column < 1 || column > width_) return;
  Line& target = lines_[static_cast<std::size_t>(line - 1)];
  const std::size_t room = static_cast<std::size_t>(width_ - column + 1);
  target.chars.replace(static_cast<std::size_t>(column - 1), std::min(room, chars.size()), chars.substr(0, room));
  target.from = std::min(target.from, column - 1);
  cursor_.column = column + static_cast<int>(chars.size());
  begun_ = true;
}

void TextCopyDisplay::textAreaScrolled(std::uint8_t) {
  // The cursor leaves line 24 (or the start-up line 25) downwards.
  leaveLine();
  std::rotate(lines_.begin(), lines_.begin() + 1, lines_.begin() + kTextLines);
  lines_[kTextLines - 1] = Line{std::string(static_cast<std::size_t>(width_), ' '), 0};
  cursor_ = {kTextLines, 1};
}

void TextCopyDisplay::screenCleared(std::uint8_t) {
  if (cursor_.column != 1) leaveLine();  // a line the clear cuts short was shown all the same
  for (Line& line : lines_) line = Line{std::string(static_cast<std::size_t>(width_), ' '), 0};
  cursor_ = {1, 1};
  begun_ = true;
}

void TextCopyDisplay::cursorPlaced(CursorPosition cursor) {
  if (cursor.line != cursor_.line) leaveLine();
  cursor_ = cursor;
}

void TextCopyDisplay::restore(CursorPosition cursor) {
  if (restored_) return;
  cursor_ = cursor;
  // The last line counts when the run wrote on it; a cursor at column 1
  // stands on a line not yet begun.
  if (cursor_.column != 1) leaveLine();
  restored_ = true;
}

void TextCopyDisplay::leaveLine() {
  if (!begun_ || stopped_ || restored_) return;
  if (cursor_.line < 1 || cursor_.line > kLines) return;
  send(lines_[static_cast<std::size_t>(cursor_.line - 1)]);
}

void TextCopyDisplay::send(const Line& line) {
  const std::size_t last = line.chars.find_last_not_of(' ');
  out_.clear();
  if (last != std::string::npos && static_cast<int>(last) >= line.from)
    out_.append(line.chars, static_cast<std::size_t>(line.from), last + 1 - static_cast<std::size_t>(line.from));
  out_.push_back('\n');
  if (!write_(out_)) stopped_ = true;
}

}  // namespace zarn
