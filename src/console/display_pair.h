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
  void countStallsIn(StallCount* stalls) override {
    screen_->countStallsIn(stalls);
    copy_->countStallsIn(stalls);
  }

  void cellsWritten(int line, int column, std::string_view chars, std::uint8_t attribute) override {
    screen_->cellsWritten(line, column, chars, attribute);
    copy_->cellsWritten(line, column, chars, attribute);
  }
  void textAreaScrolled(std::uint8_t attribute) override {
    screen_->textAreaScrolled(attribute);
    copy_->textAreaScrolled(attribute);
  }
  void screenCleared(std::uint8_t attribute) override {
    screen_->screenCleared(attribute);
    copy_->screenCleared(attribute);
  }
  void cursorPlaced(CursorPosition cursor) override {
    screen_->cursorPlaced(cursor);
    copy_->cursorPlaced(cursor);
  }
  void flush() override {
    screen_->flush();
    copy_->flush();
  }
  void beep() override {
    screen_->beep();
    copy_->beep();
  }
  /// The screen is given back first, then the copy's last line goes out.
  void restore(CursorPosition cursor) override {
    screen_->restore(cursor);
    copy_->restore(cursor);
  }

 private:
  std::unique_ptr<Display> screen_;
  std::unique_ptr<Display> copy_;
};

}  // namespace zarn
