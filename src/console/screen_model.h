// ScreenModel: the PC text screen's print rules (fit, wrap, deferred scroll,
// zones); pure, every change reported to the display, which keeps the cells.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "console/display.h"

namespace zarn {

class ScreenModel {
 public:
  static constexpr int kZoneWidth = 14;

  /// W must be 80 or 40; the start cursor is clamped onto the screen.
  ScreenModel(int width, CursorPosition start, Display& display);

  void writeText(std::string_view text);
  /// Any integer: sign position (blank or minus), digits, one blank.
  void writeNumber(long value);
  void nextZone();
  void lineEnd();
  void clearScreen();
  /// Foreground 0..31 (16..31 blink), background 0..15; an argument not
  /// given leaves its part alone. Out of range is a RunError.
  void setColour(std::optional<int> foreground, std::optional<int> background = std::nullopt);

  int width() const { return width_; }
  /// Where output would go next, for the device's cursor at the end of a run
  /// (wrap pending shows as the last column of line 24).
  CursorPosition visibleCursor() const;

 private:
  bool wrapPending() const { return column_ == 0; }
  /// Makes the scroll that wrap pending deferred; the cursor goes to 24,1.
  void resolveWrapPending();
  void putCharacters(std::string_view text);
  void reportCursor();

  int width_;
  int line_;                 // 1..25; lines 1..24 scroll, 25 changes only when cleared
  int column_;               // 1..W, or 0 for wrap pending: the scroll waits for the next output
  std::uint8_t attribute_ = 0x07;
  Display& display_;
};

}  // namespace zarn
