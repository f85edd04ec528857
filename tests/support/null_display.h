// Test support: a display that shows nothing, 80 columns, start cursor at
// line 1 column 1. A test's display derives from it to watch only the calls
// it cares about.
#pragma once

#include "console/display.h"

namespace zarn {

class NullDisplay : public Display {
 public:
  int width() const override { return 80; }
  CursorPosition startCursor() const override { return {}; }
  void cellsWritten(int, int, std::string_view, std::uint8_t) override {}
  void textAreaScrolled(std::uint8_t) override {}
  void screenCleared(std::uint8_t) override {}
  void cursorPlaced(CursorPosition) override {}
  void flush() override {}
  void beep() override {}
  void restore(CursorPosition) override {}
};

}  // namespace zarn
