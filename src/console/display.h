// Display: where the screen model's changes are shown, each as it happens,
// in model coordinates (lines 1..25, columns 1..W).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/stall_count.h"

namespace zarn {

/// The PC text screen's lines, and the text area (lines 1..24) that scrolls.
inline constexpr int kScreenLines = 25;
inline constexpr int kTextAreaLines = 24;

struct CursorPosition {
  int line = 1;    // 1..25
  int column = 1;  // 1..W
};

class Display {
 public:
  virtual ~Display() = default;

  /// Buffered displays: unsent output past this size is sent without waiting for flush(),
  static constexpr std::size_t kFlushThreshold = 4096;
  /// and waits no longer than this while more comes.
  static constexpr std::chrono::milliseconds kFlushInterval{50};

  /// Screen width chosen at start-up: 80 or 40.
  virtual int width() const = 0;
  /// Where the device's cursor stood when ZARN started, in model coordinates.
  virtual CursorPosition startCursor() const = 0;

  /// Characters written into consecutive cells of one line, all with one attribute.
  virtual void cellsWritten(int line, int column, std::string_view chars, std::uint8_t attribute) = 0;
  /// Lines 2..24 moved up to 1..23; line 24 blanked in the attribute.
  virtual void textAreaScrolled(std::uint8_t attribute) = 0;
  /// All 25 lines blanked in the attribute.
  virtual void screenCleared(std::uint8_t attribute) = 0;

  /// Where the model's cursor now stands (wrap pending shown as line 24,
  /// column W): where the device's cursor belongs if the run is cut short.
  virtual void cursorPlaced(CursorPosition cursor) = 0;

  /// Makes everything so far visible now.
  virtual void flush() = 0;
  /// Sounds one beep (starts it; does not wait for it).
  virtual void beep() = 0;
  /// End of the run: the device's cursor shown at the model's cursor, the
  /// device left as it was found otherwise. Idempotent.
  virtual void restore(CursorPosition cursor) = 0;

  /// Where to count each time showing the screen held the run up (output
  /// that had to wait for the device, a stop and continue). Called once,
  /// before any output; the count outlives the display.
  virtual void countStallsIn(StallCount* stalls) { static_cast<void>(stalls); }
};

}  // namespace zarn
