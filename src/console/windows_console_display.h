// WindowsConsoleDisplay: the screen model mirrored into a Windows console
// screen buffer, cell by cell, with the PC attribute byte as the console's.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console/break_handover.h"
#include "console/display.h"

namespace zarn {

/// Where the model's screen lies in the buffer: line l is row top + l - 1,
/// column c is buffer column left + c - 1.
struct ConsolePlacement {
  int top = 0;
  int left = 0;
  int width = 80;          ///< W: 80 when the window has 80 columns or more, else 40
  CursorPosition start;    ///< the buffer's cursor in model coordinates, clamped

  static ConsolePlacement place(const CONSOLE_SCREEN_BUFFER_INFO& console);
};

class WindowsConsoleDisplay final : public Display {
 public:
  /// Takes a console screen buffer handle opened for reading and writing
  /// (closed by the display when ownsHandle). Returns null when it is no
  /// console. Sets the output code page to 437 and hides the cursor.
  static std::unique_ptr<WindowsConsoleDisplay> open(void* buffer, bool ownsHandle);
  /// Restores, waits for a beep still sounding, and is out of the break
  /// handler's reach before it is gone.
  ~WindowsConsoleDisplay() override;
  WindowsConsoleDisplay(const WindowsConsoleDisplay&) = delete;
  WindowsConsoleDisplay& operator=(const WindowsConsoleDisplay&) = delete;

  int width() const override { return placement_.width; }
  CursorPosition startCursor() const override { return placement_.start; }
  const ConsolePlacement& placement() const { return placement_; }

  void cellsWritten(int line, int column, std::string_view chars, std::uint8_t attribute) override;
  void textAreaScrolled(std::uint8_t attribute) override;
  void screenCleared(std::uint8_t attribute) override;
  void cursorPlaced(CursorPosition cursor) override { cursor_.store(cursor.line << 16 | cursor.column); }
  /// Counts a send that the console kept waiting (a selection held in it, say).
  void countStallsIn(StallCount* stalls) override { stalls_ = stalls; }
  void flush() override;
  void beep() override;
  void restore(CursorPosition cursor) override;
  /// fd is a handle of the process's console (where nothing else may be written).
  bool drawsOn(int fd) const;

 private:
  struct Saved {
    unsigned long cursorSize = 25;
    bool cursorVisible = true;
    unsigned codePage = 0;  // 0: not changed
  };

  /// A change not yet sent: cells (the next `size` bytes of unsentText_), a scroll or a clear.
  struct Change {
    enum class Kind : std::uint8_t { Cells, Scroll, Clear } kind;
    std::uint8_t attribute;
    int line = 0, column = 0;
    std::size_t size = 0;
  };

  WindowsConsoleDisplay(void* buffer, bool ownsHandle, const CONSOLE_SCREEN_BUFFER_INFO& console);
  friend class BreakHandover<WindowsConsoleDisplay>;
  void restoreOnBreak() noexcept;
  void keep(const Change& change, std::string_view chars = {});
  /// The unsent changes into the console, in order, after beforeShow if asked, and a stall
  /// counted when the console held them up; sending_ is held.
  void send(bool callBeforeShow = true);
  void showCells(int line, int column, std::string_view chars, std::uint8_t attribute);
  void showScroll(std::uint8_t attribute);
  void showClear(std::uint8_t attribute);
  CursorPosition cursor() const { return {cursor_.load() >> 16, cursor_.load() & 0xFFFF}; }

  int bufferWidth_;
  int bufferHeight_;
  void* buffer_;
  bool ownsHandle_;
  ConsolePlacement placement_;
  Saved saved_;
  std::vector<std::uint16_t> attributes_;  // reused for each write
  std::vector<Change> unsent_;
  std::string unsentText_;
  std::chrono::steady_clock::time_point lastSend_ = std::chrono::steady_clock::now();
  std::timed_mutex sending_;               // the unsent changes, between the run and a break
  std::atomic<int> cursor_;                // the model's cursor as one value, for a restore on Ctrl+C
  std::atomic<bool> restored_{false};
  StallCount* stalls_ = nullptr;
  std::thread tone_;
};

}  // namespace zarn
