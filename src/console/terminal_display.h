// TerminalDisplay: the screen model mirrored onto the controlling terminal
// with cursor-addressing and colour control sequences.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/signals.h"
#include "base/stall_count.h"
#include "console/display.h"
#include "console/terminal_probe.h"

namespace zarn {

/// What the display must know about the terminal; the probe finds it out,
/// tests make it up.
struct TerminalSetup {
  int rows = 25;
  int columns = 80;
  int startRow = 1;     ///< terminal row of the cursor at start-up, from 1
  int startColumn = 1;  ///< terminal column of the cursor at start-up, from 1
  bool utf8 = false;    ///< codes outside 32..126 as CP437 glyphs in UTF-8; '?' otherwise
  bool newlineReturns = false;  ///< the tty turns LF into CR LF (OPOST and ONLCR)
  bool modesChanged = false;    ///< the probe left echo off: savedModes go back at the end
  termios savedModes{};         ///< the terminal's modes as ZARN found them
  LateReply lateReply;          ///< a cursor answer still due
};

/// The smallest terminal the screen is drawn on; a smaller one gets the
/// plain-text copy, every line whole, instead of a cut screen.
inline constexpr int kFewestRows = 24;
inline constexpr int kFewestColumns = 40;

class TerminalDisplay final : public Display, private signals::JobControl {
 public:
  /// Writes to fd, which must stay open for the display's life (closed by
  /// the display when ownsFd). Hides the cursor, turns auto-wrap off, sets
  /// the scroll region, and is the job control until restore.
  TerminalDisplay(int fd, const TerminalSetup& setup, bool ownsFd = false);
  ~TerminalDisplay() override;  // restores at the model's cursor
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  int width() const override { return width_; }
  CursorPosition startCursor() const override { return start_; }
  /// Model line l is terminal row l + offset(); only rows 1..rows of the terminal are ever drawn.
  int offset() const;
  /// Whether fd leads to the very terminal this display draws on (where nothing else may be written).
  bool drawsOn(int fd) const;

  void cellsWritten(int line, int column, std::string_view chars, std::uint8_t attribute) override;
  void textAreaScrolled(std::uint8_t attribute) override;
  void screenCleared(std::uint8_t attribute) override;
  void cursorPlaced(CursorPosition cursor) override { modelCursor_ = cursor; }
  /// Counts a send that had to wait for the terminal, and every continue.
  void countStallsIn(StallCount* stalls) override { stalls_ = stalls; }
  void flush() override;
  void beep() override;
  void restore(CursorPosition cursor) override;

 private:
  void giveBack() override;
  void takeAgain() override;

  /// Whether output goes to the terminal now.
  bool drawing() const { return !restored_ && !gone_ && !givenBack_; }
  void append(std::string_view bytes) { unsent_.append(bytes); }
  /// The scroll region is rows 1..regionBottom(): line 24 and all above it.
  int regionBottom() const { return kTextAreaLines + offset(); }
  void moveTo(int row, int column);
  void selectAttribute(std::uint8_t attribute);
  void send();
  void afterOutput();
  /// Sends the unsent bytes and then `last`, no later than the give-back's
  /// deadline; with dropIfHeld, output the terminal will not take is dropped.
  void sendBounded(std::string_view last, bool dropIfHeld) noexcept;
  void restoreModes() noexcept;
  void noteStall() noexcept {
    if (stalls_ != nullptr) stalls_->add();
  }

  const int fd_;
  const bool ownsFd_;
  TerminalSetup setup_;  // its modesChanged and lateReply change as the run ends
  const int width_;
  bool consoleTone_;     // a Linux virtual console that takes KDMKTONE
  CursorPosition start_;

  // What the terminal shows as sent: cursor (0 when not known) and attribute (-1).
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
  int attribute_ = -1;
  int rowsInUse_;  // rows 1..rowsInUse_ may hold text: the shell's, up to the start cursor, or ZARN's
  int lastRow_ = 0;  // the lowest row that holds ZARN's text; 0: none
  std::chrono::steady_clock::time_point lastSend_;
  std::string unsent_;
  CursorPosition modelCursor_;
  bool restored_ = false;
  bool cleared_ = false;  // the window has moved to the top of the terminal
  bool gone_ = false;     // a write failed: the terminal has gone away
  bool givenBack_ = false;  // stopped, or continued in the background
  StallCount* stalls_ = nullptr;
};

}  // namespace zarn
