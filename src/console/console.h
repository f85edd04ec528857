// Console: all of ZARN's screen output and its beep; each call is a safe
// point for signals, and a line end or a wait to come sends what was written.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/signals.h"
#include "base/stall_count.h"
#include "console/display.h"
#include "console/screen_model.h"

namespace zarn {

class Console {
 public:
  /// How the end of the run waits for the tone to end: sleeps by default; a
  /// fuzz target running thousands of runs a second passes one that does not.
  using BeepWait = std::function<void(std::chrono::steady_clock::time_point toneEnd)>;

  explicit Console(std::unique_ptr<Display> display, BeepWait beepWait = sleepUntil);
  ~Console();  // restores the display
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void writeText(std::string_view text) {
    signals::checkpoint();
    model_.writeText(text);
  }
  void writeNumber(long value) {
    signals::checkpoint();
    model_.writeNumber(value);
  }
  void nextZone() {
    signals::checkpoint();
    model_.nextZone();
  }
  void lineEnd();
  void clearScreen() {
    signals::checkpoint();
    model_.clearScreen();
  }
  void setColour(std::optional<int> foreground, std::optional<int> background = std::nullopt) {
    model_.setColour(foreground, background);
  }

  /// Flushes what was written, starts one tone and returns at once.
  void beep();
  /// Blocks until the last beep's 0.247 s have passed.
  void waitForBeep();
  /// Flushes, then leaves the display as it was found, cursor at the model's cursor.
  void restore();

  /// How often showing the screen has held the run up so far.
  const StallCount& stalls() const { return stalls_; }

  Display& display() const { return *display_; }

  static constexpr std::chrono::milliseconds kBeepLength{247};
  /// The default BeepWait: sleeps until then, a signal acted on as it comes.
  static void sleepUntil(std::chrono::steady_clock::time_point toneEnd);

 private:
  StallCount stalls_;  // before the display, which counts into it
  std::unique_ptr<Display> display_;
  BeepWait beepWait_;
  ScreenModel model_;
  std::optional<std::chrono::steady_clock::time_point> lastBeep_;
  bool restored_ = false;
};

}  // namespace zarn
