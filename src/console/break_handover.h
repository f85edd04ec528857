// BreakHandover: hands a display from the main thread to the console's
// break handler, which the system runs on a thread of its own (Ctrl+C,
// Ctrl+Break, the console window closed). The handler restores the display
// only while it is attached; detaching waits for a restore already under way
// to finish, so a display is never destroyed under the handler's feet.
#pragma once

#include <atomic>

namespace zarn {

/// What a break restores.
class BreakTarget {
 public:
  virtual ~BreakTarget() = default;
  /// Runs on the handler's thread; must not wait for the main thread.
  virtual void restoreOnBreak() noexcept = 0;
};

class BreakHandover {
 public:
  /// From now on a break restores target.
  void attach(BreakTarget& target) noexcept { target_.store(&target); }
  /// No break restores target any more once this returns; a break that was
  /// restoring it meanwhile has finished. Main thread only.
  void detach(BreakTarget& target) noexcept;
  /// The break handler's part: restores the attached target, if any.
  void onBreak() noexcept;

 private:
  std::atomic<BreakTarget*> target_{nullptr};
  std::atomic<int> breaking_{0};  // handler calls between taking the target and being done with it
};

}  // namespace zarn
