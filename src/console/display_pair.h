// DisplayPair: one screen and a copy of it, fed with the same changes. The
// screen sets the width and the start cursor; the copy follows it.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "console/display.h"

namespace zarn {

class DisplayPair final : public Display {
 public:
  DisplayPair(std::unique_ptr<Display> screen, std::unique_ptr<Display> copy)
      : screen_(std::move(screen)), copy_(std::move(copy)) {}

  int width() const override { return screen_->width(); }
  CursorPosition startCursor() const override { return screen_->startCursor(); }
  void countStallsIn(StallCount* stalls) override { both(&Display::countStallsIn, stalls); }

  void cellsWritten(int line, int column, std::string_view chars, std::uint8_t attribute) override {
    both(&Display::cellsWritten, line, column, chars, attribute);
  }
  void textAreaScrolled(std::uint8_t attribute) override { both(&Display::textAreaScrolled, attribute); }
  void screenCleared(std::uint8_t attribute) override { both(&Display::screenCleared, attribute); }
  void cursorPlaced(CursorPosition cursor) override { both(&Display::cursorPlaced, cursor); }
  void flush() override { both(&Display::flush); }
  void beep() override { both(&Display::beep); }
  /// The screen is given back first, then the copy's last line goes out.
  void restore(CursorPosition cursor) override { both(&Display::restore, cursor); }

 private:
  template <typename... Args>
  void both(void (Display::*call)(Args...), Args... args) {
    (screen_.get()->*call)(args...);
    (copy_.get()->*call)(args...);
  }

  std::unique_ptr<Display> screen_;
  std::unique_ptr<Display> copy_;
};

}  // namespace zarn
