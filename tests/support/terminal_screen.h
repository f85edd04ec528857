// Test support: TerminalScreen, a small terminal that interprets the bytes a
// display sends (the VT100/xterm subset ZARN uses: cursor moves, SGR
// colours, erasing, scroll region, auto-wrap, cursor visibility, BEL, UTF-8)
// into cells, colours and a cursor, so that tests check what a terminal
// shows rather than the bytes. A sequence outside that subset is recorded
// as unknown, so that a test sees it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarn::testing {

struct ScreenCell {
  char32_t glyph = U' ';
  int foreground = 7;   ///< ANSI colour 0..15 (8..15 bright), 7 by default
  int background = 0;   ///< ANSI colour 0..7, 0 by default
  bool blink = false;
};

class TerminalScreen {
 public:
  /// A screen of rows x columns, every cell showing filler (a letter per
  /// row, 'a' on row 1), cursor at the top left, visible, auto-wrap on.
  /// With newlineReturns the tty turns LF into CR LF, as with ONLCR.
  TerminalScreen(int rows, int columns, bool newlineReturns = false);

  void feed(std::string_view bytes);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  const ScreenCell& cell(int row, int column) const;  // from 1
  /// Row's glyphs as UTF-8, trailing blanks kept.
  std::string text(int row) const;
  int cursorRow() const { return row_; }
  int cursorColumn() const { return column_; }
  bool cursorVisible() const { return cursorVisible_; }
  bool autoWrap() const { return autoWrap_; }
  int regionTop() const { return top_; }
  int regionBottom() const { return bottom_; }
  /// The SGR state new text would get.
  const ScreenCell& pen() const { return pen_; }
  int bells() const { return bells_; }
  /// Rows that scrolled off the top of a whole-window region, oldest first,
  /// as UTF-8 with trailing blanks kept: what a terminal keeps in its scrollback.
  const std::vector<std::string>& scrollback() const { return scrollback_; }
  /// Sequences the screen does not know, in the order they came.
  const std::vector<std::string>& unknown() const { return unknown_; }

  /// The filler glyph of a row before anything was written.
  static char32_t fillerOf(int row) { return static_cast<char32_t>(U'a' + (row - 1) % 26); }

 private:
  ScreenCell& at(int row, int column);
  void put(char32_t glyph);
  void carriageReturn();
  void lineFeed();
  void scrollUp();
  void control(std::string_view parameters, char final);
  void selectGraphics(const std::vector<int>& values);

  int rows_;
  int columns_;
  bool newlineReturns_;
  std::vector<ScreenCell> cells_;
  int row_ = 1;
  int column_ = 1;
  bool wrapPending_ = false;
  bool cursorVisible_ = true;
  bool autoWrap_ = true;
  int top_ = 1;
  int bottom_;
  ScreenCell pen_;
  int bells_ = 0;
  std::vector<std::string> scrollback_;
  std::vector<std::string> unknown_;
  std::string partial_;  // an escape sequence or UTF-8 character not yet complete
};

}  // namespace zarn::testing
