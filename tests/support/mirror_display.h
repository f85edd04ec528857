// Test support: MirrorDisplay, a Display that applies every reported change to
// its own cell grid and logs every call: what the screen shows, for tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/display.h"
#include "console/screen_model.h"

namespace zarn::testing {

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
};

/// Tests derive from it to watch a call besides; each override calls this one.
class MirrorDisplay : public Display {
 public:
  using Log = std::vector<std::string>;

  explicit MirrorDisplay(int width = 80, CursorPosition start = {})
      : width_(width), start_(start), cells_(static_cast<std::size_t>(kScreenLines) * width) {}

  int width() const override { return width_; }
  CursorPosition startCursor() const override { return start_; }

  void cellsWritten(int line, int column, std::string_view chars, std::uint8_t attribute) override {
    log->push_back("cells " + std::to_string(line) + "," + std::to_string(column) + " \"" +
                   std::string(chars) + "\" " + hex(attribute));
    const bool onScreen = line >= 1 && line <= kScreenLines && column >= 1 &&
                          column - 1 + static_cast<long>(chars.size()) <= width_;
    if (!onScreen) {
      ADD_FAILURE() << "cells reported off the screen: " << log->back();
      return;
    }
    Cell* out = &at(line, column);
    for (const char c : chars) *out++ = Cell{static_cast<std::uint8_t>(c), attribute};
  }

  void textAreaScrolled(std::uint8_t attribute) override {
    log->push_back("scroll " + hex(attribute));
    for (int line = 1; line < kTextAreaLines; ++line) {
      for (int column = 1; column <= width_; ++column) at(line, column) = at(line + 1, column);
    }
    for (int column = 1; column <= width_; ++column) at(kTextAreaLines, column) = Cell{' ', attribute};
  }

  void screenCleared(std::uint8_t attribute) override {
    log->push_back("clear " + hex(attribute));
    for (Cell& cell : cells_) cell = Cell{' ', attribute};
  }

  void cursorPlaced(CursorPosition cursor) override { placed = cursor; }
  void flush() override { log->push_back("flush"); }
  void beep() override { log->push_back("beep"); }
  void restore(CursorPosition cursor) override {
    log->push_back("restore " + std::to_string(cursor.line) + "," + std::to_string(cursor.column));
  }

  const Cell& cell(int line, int column) const {
    return cells_[static_cast<std::size_t>(line - 1) * width_ + (column - 1)];
  }

  /// The cursor the model reported last.
  CursorPosition placed;
  /// Every call in order but cursorPlaced; shared so that a test can read it after the owner is gone.
  std::shared_ptr<Log> log = std::make_shared<Log>();

 private:
  static std::string hex(std::uint8_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[value >> 4], kDigits[value & 0x0F]};
  }
  Cell& at(int line, int column) { return cells_[static_cast<std::size_t>(line - 1) * width_ + (column - 1)]; }

  int width_;
  CursorPosition start_;
  std::vector<Cell> cells_;  // kLines * width_, row-major, blank 07h at first
};

/// A mirror that hands every change on to another display as well: the
/// mirror keeps what that display must show.
class TeeDisplay final : public MirrorDisplay {
 public:
  explicit TeeDisplay(Display& other) : MirrorDisplay(other.width(), other.startCursor()), other_(other) {}
  void cellsWritten(int line, int column, std::string_view chars, std::uint8_t attribute) override {
    MirrorDisplay::cellsWritten(line, column, chars, attribute);
    other_.cellsWritten(line, column, chars, attribute);
  }
  void textAreaScrolled(std::uint8_t attribute) override {
    MirrorDisplay::textAreaScrolled(attribute);
    other_.textAreaScrolled(attribute);
  }
  void screenCleared(std::uint8_t attribute) override {
    MirrorDisplay::screenCleared(attribute);
    other_.screenCleared(attribute);
  }
  void cursorPlaced(CursorPosition cursor) override {
    MirrorDisplay::cursorPlaced(cursor);
    other_.cursorPlaced(cursor);
  }

 private:
  Display& other_;
};

}  // namespace zarn::testing
