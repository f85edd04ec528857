/*
 * Turns a byte stream into a grid of styled cells and a cursor. feed() takes one byte at a time
 * and keeps an unfinished escape sequence or character in partial_, so a sequence may be split
 * between calls. Finished characters go to put() and finished control sequences to control(),
 * which leaves colours to selectGraphics(). They share the pen, the cursor, the scroll region and
 * the pending wrap, so the effect of a byte depends on what came before it. Rows and columns count
 * from 1.
 */
#include "support/terminal_screen.h"

#include <algorithm>
#include <stdexcept>

namespace zarn::testing {

TerminalScreen::TerminalScreen(int rows, int columns, bool newlineReturns)
    : rows_(rows), columns_(columns), newlineReturns_(newlineReturns), bottom_(rows) {
  cells_.resize(static_cast<std::size_t>(rows) * columns);
  for (int row = 1; row <= rows; ++row)
    for (int column = 1; column <= columns; ++column) at(row, column).glyph = fillerOf(row);
}

ScreenCell& TerminalScreen::at(int row, int column) {
  // Rows lie one after another: with 80 columns, row 2, column 1 is index 80.
  return cells_.at(static_cast<std::size_t>(row - 1) * columns_ + (column - 1));
}

const ScreenCell& TerminalScreen::cell(int row, int column) const {
  if (row < 1 || row > rows_ || column < 1 || column > columns_) throw std::out_of_range("cell off the screen");
  return cells_[static_cast<std::size_t>(row - 1) * columns_ + (column - 1)];
}

std::string TerminalScreen::text(int row) const {
  std::string out;
  for (int column = 1; column <= columns_; ++column) {
    const char32_t g = cell(row, column).glyph;
    if (g < 0x80) {
      out += static_cast<char>(g);
    } else if (g < 0x800) {
      out += static_cast<char>(0xC0 | (g >> 6));
      out += static_cast<char>(0x80 | (g & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (g >> 12));
      out += static_cast<char>(0x80 | ((g >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (g & 0x3F));
    }
  }
  return out;
}

void TerminalScreen::scrollUp() {
  // Row 1 must be saved before the loop below overwrites it. A smaller region discards its top row
  // instead.
  if (top_ == 1 && bottom_ == rows_) scrollback_.push_back(text(1));
  for (int row = top_; row < bottom_; ++row)
    for (int column = 1; column <= columns_; ++column) at(row, column) = at(row + 1, column);
  // A blanked cell takes the pen's background, but the default foreground and no blink.
  for (int column = 1; column <= columns_; ++column) at(bottom_, column) = ScreenCell{U' ', 7, pen_.background, false};
}

void TerminalScreen::carriageReturn() {
  column_ = 1;
  wrapPending_ = false;
}

void TerminalScreen::lineFeed() {
  wrapPending_ = false;
  // Only the region's last row scrolls. A cursor below the region moves down to the last screen
  // row and stays there.
  if (row_ == bottom_) scrollUp();
  else if (row_ < rows_) ++row_;
  if (newlineReturns_) column_ = 1;
}

void TerminalScreen::put(char32_t glyph) {
  // The wrap waits for the next glyph, so text that exactly fills the last row does not scroll the
  // screen by itself.
  if (wrapPending_) {
    column_ = 1;
    lineFeed();
  }
  ScreenCell& c = at(row_, column_);
  c = pen_;
  c.glyph = glyph;
  if (column_ < columns_) ++column_;
  else if (autoWrap_) wrapPending_ = true;
}

void TerminalScreen::feed(std::string_view bytes) {
  for (const char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    if (!partial_.empty() && partial_[0] == '\033') {
      partial_ += byte;
      if (partial_.size() == 2 && byte != '[') {
        unknown_.push_back(partial_);
        partial_.clear();
      } else if (partial_.size() > 2 && b >= 0x40 && b <= 0x7E) {
        // A byte from 0x40 to 0x7E ends the sequence: ESC[12;5H passes "12;5" and 'H'.
        control(std::string_view(partial_).substr(2, partial_.size() - 3), byte);
        partial_.clear();
      }
      continue;
    }
    if (!partial_.empty()) {  // inside a UTF-8 character
      partial_ += byte;
      const auto lead = static_cast<unsigned char>(partial_[0]);
      const std::size_t length = lead >= 0xE0 ? 3 : 2;
      if (partial_.size() < length) continue;
      // The lead byte gives the top bits, each following byte six more: C3 A9 gives 3, then 3 << 6
      // | 0x29 = 0xE9.
      char32_t glyph = lead & (length == 3 ? 0x0F : 0x1F);
      for (std::size_t i = 1; i < length; ++i) glyph = glyph << 6 | (static_cast<unsigned char>(partial_[i]) & 0x3F);
      partial_.clear();
      put(glyph);
      continue;
    }
    if (b == 0x1B) partial_ = "\033";
    else if (b >= 0xC0) partial_ = std::string(1, byte);
    else if (b == '\r') carriageReturn();
    else if (b == '\n') lineFeed();
    else if (b == '\a') ++bells_;
    else if (b >= 0x20 && b < 0x7F) put(b);
    else unknown_.push_back(std::string(1, byte));
  }
}

void TerminalScreen::control(std::string_view parameters, char final) {
  const bool privateMode = !parameters.empty() && parameters[0] == '?';
  if (privateMode) parameters.remove_prefix(1);
  std::vector<int> values;
  std::size_t start = 0;
  // The <= keeps an empty last part: "" gives one value and "5;" gives 5 and -1, where -1 marks a
  // parameter left out.
  while (start <= parameters.size()) {
    const std::size_t end = std::min(parameters.find(';', start), parameters.size());
    const std::string_view part = parameters.substr(start, end - start);
    int value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') {
        unknown_.push_back("\033[" + std::string(parameters) + final);
        return;
      }
      value = value * 10 + (c - '0');
    }
    values.push_back(part.empty() ? -1 : value);
    start = end + 1;
  }
  // Zero counts as left out, so ESC[0;0H goes to row 1, column 1.
  auto arg = [&](std::size_t i, int fallback) { return i < values.size() && values[i] > 0 ? values[i] : fallback; };
  wrapPending_ = false;
  if (privateMode && (final == 'h' || final == 'l') && values.size() == 1 && (values[0] == 25 || values[0] == 7)) {
    (values[0] == 25 ? cursorVisible_ : autoWrap_) = final == 'h';
  } else if (privateMode) {
    unknown_.push_back("\033[?" + std::string(parameters) + final);
  } else if (final == 'H' || final == 'f') {
    row_ = std::clamp(arg(0, 1), 1, rows_);
    column_ = std::clamp(arg(1, 1), 1, columns_);
  } else if (final == 'G') {
    column_ = std::clamp(arg(0, 1), 1, columns_);
  } else if (final == 'K' && arg(0, 0) == 0) {
    for (int column = column_; column <= columns_; ++column) at(row_, column) = ScreenCell{U' ', 7, pen_.background, false};
  } else if (final == 'X') {
    const int count = arg(0, 1);
    // Erasing stops at the right edge and leaves the cursor where it is.
    for (int column = column_; column <= std::min(columns_, column_ + count - 1); ++column)
      at(row_, column) = ScreenCell{U' ', 7, pen_.background, false};
  } else if (final == 'r') {
    top_ = std::clamp(arg(0, 1), 1, rows_);
    // Without parameters the region is the whole screen again. The clamp to top_ keeps it at least
    // one row high.
    bottom_ = std::clamp(arg(1, rows_), top_, rows_);
    row_ = 1;
    column_ = 1;
  } else if (final == 'm') {
    selectGraphics(values);
  } else {
    unknown_.push_back("\033[" + std::string(parameters) + final);
  }
}

void TerminalScreen::selectGraphics(const std::vector<int>& values) {
  for (const int raw : values) {
    // ESC[m arrives as a single -1 and so resets the pen like ESC[0m.
    const int v = raw < 0 ? 0 : raw;
    if (v == 0) pen_ = ScreenCell{};
    else if (v == 5) pen_.blink = true;
    else if (v >= 30 && v <= 37) pen_.foreground = v - 30;
    else if (v >= 90 && v <= 97) pen_.foreground = v - 90 + 8;
    else if (v >= 40 && v <= 47) pen_.background = v - 40;
    else unknown_.push_back("SGR " + std::to_string(v));
  }
}

}  // namespace zarn::testing
