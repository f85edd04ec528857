// BreakHandover: the display a console break (Ctrl+C, the window closed)
// restores on the system's thread, never one that is going away.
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
