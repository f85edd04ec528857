// Console: the screen model wired to its display, plus the beep and its wait.
#include "console/console.h"

#include <utility>

#include "base/before_wait.h"

namespace zarn {

Console::Console(std::unique_ptr<Display> display, BeepWait beepWait)
    : display_(std::move(display)),
      beepWait_(std::move(beepWait)),
      model_(display_->width(), display_->startCursor(), *display_) {
  display_->countStallsIn(&stalls_);
  setBeforeWait([](void* console) { static_cast<Console*>(console)->display_->flush(); }, this);
}

Console::~Console() {
  dropBeforeWait(this);
  try {
    restore();
  } catch (...) {
    // Nothing is left to report to at this point; the screen stays as it is.
  }
}

void Console::lineEnd() {
  signals::checkpoint();
  model_.lineEnd();
  display_->flush();
}

void Console::beep() {
  // The text before the beep must be on the screen when the tone sounds.
  display_->flush();
  display_->beep();
  // Taken after the tone has started, so the wait never ends before it does.
  lastBeep_ = std::chrono::steady_clock::now();
}

void Console::waitForBeep() {
  if (lastBeep_) beepWait_(*lastBeep_ + kBeepLength);
}

void Console::sleepUntil(std::chrono::steady_clock::time_point toneEnd) {
  // Some platforms wake a little early: the tone must have ended.
  for (auto now = std::chrono::steady_clock::now(); now < toneEnd; now = std::chrono::steady_clock::now()) {
    signals::sleepFor(std::chrono::ceil<std::chrono::milliseconds>(toneEnd - now));
    signals::checkpoint();
    if (signals::ending()) return;
  }
}

void Console::restore() {
  if (restored_) return;
  restored_ = true;
  display_->flush();
  display_->restore(model_.visibleCursor());
}

}  // namespace zarn
