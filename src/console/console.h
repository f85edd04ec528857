// Console: all of ZARN's screen output and its beep. Wraps the screen model
// and the display that mirrors it; the beep's timing lives here so that the
// end of the run can wait for the tone.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "console/display.h"
#include "console/screen_model.h"

namespace zarn {

class Console {
 public:
  explicit Console(std::unique_ptr<Display> display);
  ~Console();  // restores the display
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void writeText(std::string_view text) { model_.writeText(text); }
  void writeNumber(long value) { model_.writeNumber(value); }
  void nextZone() { model_.nextZone(); }
  void lineEnd() { model_.lineEnd(); }
  void clearScreen() { model_.clearScreen(); }
  void setColour(std::optional<int> foreground, std::optional<int> background = std::nullopt,
                 std::optional<int> border = std::nullopt) {
    model_.setColour(foreground, background, border);
  }

  /// Flushes what was written, starts one tone and returns at once.
  void beep();
  /// Blocks until the last beep's 0.247 s have passed.
  void waitForBeep();
  /// Flushes, then leaves the display as it was found, cursor at the model's cursor.
  void restore();

  const ScreenModel& model() const { return model_; }
  Display& display() { return *display_; }

  static constexpr std::chrono::milliseconds kBeepLength{247};

 private:
  std::unique_ptr<Display> display_;
  ScreenModel model_;
  std::optional<std::chrono::steady_clock::time_point> lastBeep_;
  bool restored_ = false;
};

}  // namespace zarn
