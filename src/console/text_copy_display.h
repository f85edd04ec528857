// TextCopyDisplay: the screen as plain text, each line written once when the
// cursor leaves it or the run ends (doc/development.md).
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "console/display.h"

namespace zarn {

class TextCopyDisplay final : public Display {
 public:
  /// Hands one whole line (its line end included) to the output; false when
  /// the output is gone, after which nothing more is written.
  using LineWriter = std::function<bool(std::string_view line)>;

  /// width and start: those of the screen the copy follows (80 and line 1,
  /// column 1 when there is none); lineEnd: LF, or CR LF on Windows;
  /// mayWait: false when the output is a file on disk, never held up.
  explicit TextCopyDisplay(LineWriter write, int width = 80, CursorPosition start = {},
                           std::string_view lineEnd = "\n", bool mayWait = true);

  int width() const override { return width_; }
  CursorPosition startCursor() const override { return start_; }

  void cellsWritten(int line, int column, std::string_view chars, std::uint8_t attribute) override;
  void textAreaScrolled(std::uint8_t attribute) override;
  void screenCleared(std::uint8_t attribute) override;
  void cursorPlaced(CursorPosition cursor) override;
  void flush() override {}  // every finished line is out already
  void beep() override {}   // a bell is no text
  void restore(CursorPosition cursor) override;

 private:
  /// The cursor leaves its line: that line is finished and sent.
  void leaveLine();
  std::size_t cellIndex(int line, int column) const {
    return static_cast<std::size_t>((line - 1) * width_ + (column - 1));
  }

  LineWriter write_;
  int width_;
  CursorPosition start_;
  CursorPosition cursor_;
  std::string text_;               // lines 1..25, W cells each, one after the other
  std::array<int, kScreenLines> from_{};  // per line: first column (0-based) ZARN has written or cleared; W when none
  std::string_view lineEnd_;
  bool mayWait_;
  std::string out_;          // the line being sent, reused
  bool begun_ = false;       // anything written or cleared yet
  bool stopped_ = false;
  bool restored_ = false;
};

}  // namespace zarn
