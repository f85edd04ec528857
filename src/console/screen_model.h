// ScreenModel: the PC text screen as ZARN sees it. 25 lines of W cells
// (W = 80 or 40), each a character and an attribute. Lines 1..24 are the text
// area, which scrolls; line 25 only changes when the screen is cleared. The
// cursor is (line, column) from 1; column 0 means wrap pending: the last text
// ended in the bottom-right cell and the scroll is deferred to the next output.
// Pure: no I/O. Every change is reported to an optional Display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/display.h"
#include "base/printed_number.h"

namespace zarn {

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
};

class ScreenModel {
 public:
  static constexpr int kLines = kScreenLines;
  static constexpr int kTextLines = kTextAreaLines;
  static constexpr int kZoneWidth = 14;

  /// W must be 80 or 40; the start cursor is clamped onto the screen.
  ScreenModel(int width, CursorPosition start, Display* display = nullptr);

  void writeText(std::string_view text);
  /// Any integer: sign position (blank or minus), digits, one blank.
  void writeNumber(long value);
  void nextZone();
  void lineEnd();
  void clearScreen();
  /// Foreground 0..31 (16..31 blink), background 0..15, border 0..15; an
  /// argument not given leaves its part alone. Out of range is a RunError.
  void setColour(std::optional<int> foreground, std::optional<int> background = std::nullopt,
                 std::optional<int> border = std::nullopt);

  int width() const { return width_; }
  int cursorLine() const { return line_; }
  /// 0 while wrap pending.
  int cursorColumn() const { return column_; }
  bool wrapPending() const { return column_ == 0; }
  std::uint8_t attribute() const { return attribute_; }
  int border() const { return border_; }
  const Cell& cell(int line, int column) const;
  /// Where output would go next, for the device's cursor at the end of a run
  /// (wrap pending shows as the last column of line 24).
  CursorPosition visibleCursor() const;

 private:
  std::size_t index(int line, int column) const;
  /// Makes the scroll that wrap pending deferred; the cursor goes to 24,1.
  void resolveWrapPending();
  void putCharacters(std::string_view text);
  void scrollTextArea();
  void reportCursor();

  int width_;
  int line_;                 // 1..25
  int column_;               // 1..W, or 0 for wrap pending
  std::uint8_t attribute_ = 0x07;
  int border_ = 0;           // accepted and remembered; no device shows it
  std::vector<Cell> cells_;  // kLines * width_, row-major
  Display* display_;         // may be null
};

}  // namespace zarn
