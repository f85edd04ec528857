#include "console/text_copy_display.h"

#include <algorithm>
#include <utility>

#include "base/before_wait.h"

namespace zarn {

TextCopyDisplay::TextCopyDisplay(LineWriter write, int width, CursorPosition start, std::string_view lineEnd,
                                 bool mayWait)
    : write_(std::move(write)), width_(width), start_(start), cursor_(start), lineEnd_(lineEnd), mayWait_(mayWait) {
  // Nothing of the screen is ZARN's before it writes or clears: the cells
  // left of the start cursor hold the shell's text, not the run's.
  text_.assign(static_cast<std::size_t>(kScreenLines * width_), ' ');
  from_.fill(width_);
  out_.reserve(static_cast<std::size_t>(width_) + lineEnd_.size());
}

void TextCopyDisplay::cellsWritten(int line, int column, std::string_view chars, std::uint8_t) {
  if (line != cursor_.line) {  // a text wrapped onto the next line
    leaveLine();
    cursor_ = {line, column};
  }
  const std::size_t room = static_cast<std::size_t>(width_ - column + 1);
  std::copy_n(chars.data(), std::min(room, chars.size()), text_.begin() + cellIndex(line, column));
  int& from = from_[static_cast<std::size_t>(line - 1)];
  from = std::min(from, column - 1);
  cursor_.column = column + static_cast<int>(chars.size());
  begun_ = true;
}

void TextCopyDisplay::textAreaScrolled(std::uint8_t) {
  // The cursor leaves line 24 (or the start-up line 25) downwards.
  leaveLine();
  std::copy(text_.begin() + cellIndex(2, 1), text_.begin() + cellIndex(kTextAreaLines + 1, 1), text_.begin());
  std::fill_n(text_.begin() + cellIndex(kTextAreaLines, 1), width_, ' ');
  std::copy(from_.begin() + 1, from_.begin() + kTextAreaLines, from_.begin());
  from_[kTextAreaLines - 1] = 0;
  cursor_ = {kTextAreaLines, 1};
}

void TextCopyDisplay::screenCleared(std::uint8_t) {
  if (cursor_.column != 1) leaveLine();  // a line the clear cuts short was shown all the same
  std::fill(text_.begin(), text_.end(), ' ');
  from_.fill(0);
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
  const std::string_view chars(text_.data() + cellIndex(cursor_.line, 1), static_cast<std::size_t>(width_));
  const int from = from_[static_cast<std::size_t>(cursor_.line - 1)];
  const std::size_t last = chars.find_last_not_of(' ');
  out_.clear();
  if (last != std::string_view::npos && static_cast<int>(last) >= from)
    out_.append(chars.substr(static_cast<std::size_t>(from), last + 1 - static_cast<std::size_t>(from)));
  out_.append(lineEnd_);
  if (mayWait_) beforeShow();  // a pipe may keep the run waiting
  if (!write_(out_)) stopped_ = true;
}

}  // namespace zarn
