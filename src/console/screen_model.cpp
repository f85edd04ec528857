#include "console/screen_model.h"

#include <algorithm>

#include "base/printed_number.h"
#include "base/run_error.h"

namespace zarn {

ScreenModel::ScreenModel(int width, CursorPosition start, Display& display) : width_(width), display_(display) {
  if (width != 80 && width != 40) throw RunError("screen", "width must be 80 or 40");
  line_ = std::clamp(start.line, 1, kScreenLines);
  column_ = std::clamp(start.column, 1, width_);
  reportCursor();
}

CursorPosition ScreenModel::visibleCursor() const {
  if (wrapPending()) return {kTextAreaLines, width_};
  return {line_, column_};
}

void ScreenModel::writeText(std::string_view text) {
  const long length = static_cast<long>(text.size());
  // Fit rule; while wrap pending the column is 0, so a fitting text never gets one.
  if (length <= width_ && column_ + length - 1 > width_) lineEnd();
  resolveWrapPending();
  putCharacters(text);
  reportCursor();
}

void ScreenModel::writeNumber(long value) { writeText(numberText(value)); }

void ScreenModel::nextZone() {
  // Wrap pending stands for column 1 of the line below, not yet scrolled in:
  // make that scroll, then move on from column 1 as on any other line.
  resolveWrapPending();
  const int n = kZoneWidth - (column_ - 1) % kZoneWidth;
  if ((column_ - 1 + n) + kZoneWidth >= width_) {
    lineEnd();
    return;
  }
  static constexpr char kBlanks[kZoneWidth + 1] = "              ";
  putCharacters(std::string_view(kBlanks, static_cast<std::size_t>(n)));
  reportCursor();
}

void ScreenModel::lineEnd() {
  resolveWrapPending();
  column_ = 1;
  if (line_ >= kTextAreaLines) {
    display_.textAreaScrolled(attribute_);
    line_ = kTextAreaLines;
  } else {
    ++line_;
  }
  reportCursor();
}

void ScreenModel::clearScreen() {
  line_ = 1;
  column_ = 1;
  display_.screenCleared(attribute_);
  reportCursor();
}

void ScreenModel::reportCursor() { display_.cursorPlaced(visibleCursor()); }

void ScreenModel::setColour(std::optional<int> foreground, std::optional<int> background) {
  // Check both before changing anything, so a bad call leaves the colour alone.
  if (foreground && (*foreground < 0 || *foreground > 31)) throw RunError("screen", "foreground colour out of range");
  if (background && (*background < 0 || *background > 15)) throw RunError("screen", "background colour out of range");
  if (foreground) {
    const int blink = *foreground >= 16 ? 0x80 : 0;
    attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | blink | (*foreground & 0x0F));
  }
  if (background) {
    attribute_ = static_cast<std::uint8_t>((attribute_ & 0x8F) | ((*background % 8) << 4));
  }
}

void ScreenModel::resolveWrapPending() {
  if (!wrapPending()) return;
  display_.textAreaScrolled(attribute_);
  line_ = kTextAreaLines;
  column_ = 1;
}

// Puts the characters one line piece at a time: each piece is one report to
// the display, so a long run of numbers does not flood it.
void ScreenModel::putCharacters(std::string_view text) {
  while (!text.empty()) {
    const std::size_t room = static_cast<std::size_t>(width_ - column_ + 1);
    const std::string_view piece = text.substr(0, room);
    text.remove_prefix(piece.size());
    display_.cellsWritten(line_, column_, piece, attribute_);

    column_ += static_cast<int>(piece.size());
    if (column_ <= width_) continue;
    if (line_ < kTextAreaLines) {
      ++line_;
      column_ = 1;
    } else if (!text.empty()) {
      display_.textAreaScrolled(attribute_);
      line_ = kTextAreaLines;
      column_ = 1;
    } else {
      // Ended in the last cell of the text area (or of line 25 at start-up).
      line_ = kTextAreaLines;
      column_ = 0;
    }
  }
}

}  // namespace zarn
