// TerminalDisplay: the screen model mirrored onto the controlling terminal
// with cursor-addressing and colour control sequences. openTerminalDisplay()
// probes /dev/tty (size, cursor position, locale); there is none when the
// process has no controlling terminal or runs in its background.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "console/display.h"

namespace zarn {

/// What the display must know about the terminal; openTerminalDisplay() finds it out,
/// tests make it up.
struct TerminalSetup {
  int rows = 25;
  int columns = 80;
  int startRow = 1;     ///< terminal row of the cursor at start-up, from 1
  int startColumn = 1;  ///< terminal column of the cursor at start-up, from 1
  bool utf8 = false;    ///< codes outside 32..126 as CP437 glyphs in UTF-8; '?' otherwise
  bool newlineReturns = false;  ///< the tty turns LF into CR LF (OPOST and ONLCR)
};

/// Where the 25 model lines lie on the terminal: model line l is terminal
/// row l + offset; only rows 1..rows of the terminal are ever drawn.
struct TerminalWindow {
  int offset = 0;
  int regionTop = 1;      ///< scroll region holding the visible part of lines 1..24
  int regionBottom = 24;

  static TerminalWindow place(int rows, int startRow);
  int rowOf(int line) const { return line + offset; }
};

class TerminalDisplay final : public Display {
 public:
  /// Writes to fd, which must stay open for the display's life (closed by
  /// the display when ownsFd). Hides the cursor, turns auto-wrap off, sets
  /// the scroll region and catches SIGINT, SIGTERM and SIGHUP until restore.
  TerminalDisplay(int fd, const TerminalSetup& setup, bool ownsFd = false);
  ~TerminalDisplay() override;
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  int width() const override { return width_; }
  CursorPosition startCursor() const override { return start_; }
  const TerminalWindow& window() const { return window_; }

  void cellsWritten(int line, int column, std::string_view chars, std::uint8_t attribute) override;
  void textAreaScrolled(std::uint8_t attribute) override;
  void screenCleared(std::uint8_t attribute) override;
  void cursorPlaced(CursorPosition cursor) override { modelCursor_ = cursor; }
  void flush() override;
  void beep() override;
  void restore(CursorPosition cursor) override;
  /// fd is a terminal and the very device this display writes to.
  bool drawsOn(int fd) const override;

  /// Buffer size past which output is sent without waiting for flush().
  static constexpr std::size_t kFlushThreshold = 4096;
  /// Longest time written output waits in the buffer while writing goes on.
  static constexpr std::chrono::milliseconds kFlushInterval{50};

 private:
  friend struct TerminalSignals;

  void append(std::string_view bytes);
  void appendNumber(int value);
  void moveTo(int row, int column);
  void selectAttribute(std::uint8_t attribute);
  void sendBuffer();
  void afterOutput();
  void writeRestoreSequence(CursorPosition cursor);

  int fd_;
  bool ownsFd_;
  int rows_;
  int columns_;
  int width_;
  bool utf8_;
  bool newlineReturns_;
  bool consoleTone_;           // a Linux virtual console that takes KDMKTONE
  TerminalWindow window_;
  CursorPosition start_;
  int cursorRow_ = 0;          // terminal cursor as sent; 0 when not known
  int cursorColumn_ = 0;
  CursorPosition last_;        // behind the last output
  CursorPosition modelCursor_; // the model's cursor, for a restore by signal
  int attribute_ = -1;         // attribute as sent; -1 when not known
  bool restored_ = false;
  std::chrono::steady_clock::time_point lastSend_;
  std::array<char, 2 * kFlushThreshold> buffer_;
  std::size_t used_ = 0;
};

/// The controlling terminal as a display; nullptr when there is none or
/// the process is not in its foreground.
std::unique_ptr<TerminalDisplay> openTerminalDisplay();

}  // namespace zarn
