// BreakHandover: the display a console break (Ctrl+C, the window closed)
// restores on the system's thread, never one that is going away.
#pragma once

#include <atomic>
#include <thread>

namespace zarn {

/// Target::restoreOnBreak() runs on the handler's thread and must not wait for the main thread.
template <typename Target>
class BreakHandover {
 public:
  /// From now on a break restores target.
  void attach(Target& target) noexcept { target_.store(&target); }

  /// No break restores target any more once this returns; a break that was
  /// restoring it meanwhile has finished. Main thread only.
  void detach(Target& target) noexcept {
    Target* expected = &target;
    target_.compare_exchange_strong(expected, nullptr);
    while (breaking_.load() > 0) std::this_thread::yield();
  }

  /// The break handler's part: restores the attached target, if any.
  /// Sequentially consistent on both sides: either the handler counts itself
  /// in before it reads the target, and detach sees it and waits, or detach
  /// has cleared the target before the handler reads it.
  void onBreak() noexcept {
    breaking_.fetch_add(1);
    if (Target* target = target_.load()) target->restoreOnBreak();
    breaking_.fetch_sub(1);
  }

 private:
  std::atomic<Target*> target_{nullptr};
  std::atomic<int> breaking_{0};  // handler calls between taking the target and being done with it
};

}  // namespace zarn
