#include "console/break_handover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace zarn {
namespace {

/// Counts its restores; a restore after its end is a use after free, which
/// the sanitizers report and the alive flag shows without them.
class CountingTarget final {
 public:
  explicit CountingTarget(std::atomic<int>& restores, std::atomic<bool>& late) : restores_(restores), late_(late) {}
  ~CountingTarget() { alive_.store(false); }
  void restoreOnBreak() noexcept {
    if (!alive_.load()) late_.store(true);
    restores_.fetch_add(1);
  }

 private:
  std::atomic<bool> alive_{true};
  std::atomic<int>& restores_;
  std::atomic<bool>& late_;
};

TEST(BreakHandoverTest, NoBreakReachesADisplayAfterItIsDetached) {
  // Breaks come one after another while targets are attached, detached and
  // destroyed. Every hundredth target waits until a break has reached it:
  // the breaks then run beside the detaches whoever else wants the cores,
  // and no thread gives its core away while the other has work.
  constexpr int kTargets = 20000;
  constexpr int kWaitEvery = 100;
  BreakHandover<CountingTarget> handover;
  std::atomic<int> restores{0};
  std::atomic<bool> late{false};
  std::atomic<bool> stop{false};
  std::thread breaks([&] {
    std::atomic<int> spun{0};
    while (!stop.load()) {
      handover.onBreak();
      // A pause that keeps the core, in which a detach finds no break under way.
      for (int spin = 0; spin < 16; ++spin) spun.fetch_add(1, std::memory_order_relaxed);
    }
  });
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool met = true;
  for (int i = 0; i < kTargets && met; ++i) {
    auto target = std::make_unique<CountingTarget>(restores, late);
    const int before = restores.load();
    handover.attach(*target);
    for (int spins = 1; i % kWaitEvery == 0 && restores.load() == before && met; ++spins) {
      if (spins % 256 != 0) continue;
      std::this_thread::yield();  // on a busy or single core the breaks run only so
      met = std::chrono::steady_clock::now() < giveUp;
    }
    handover.detach(*target);
    target.reset();
  }
  stop.store(true);
  breaks.join();
  EXPECT_FALSE(late.load());
  EXPECT_TRUE(met) << "for a minute no break reached an attached target";
}

/// Holds its first restore until released, to catch detach returning too
/// early; counts every restore.
class SlowTarget final {
 public:
  void restoreOnBreak() noexcept {
    restores.fetch_add(1);
    if (started.exchange(true)) return;
    while (!release.load()) std::this_thread::yield();
    finished.store(true);
  }
  std::atomic<int> restores{0};
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
};

TEST(BreakHandoverTest, DetachWaitsForARestoreUnderWay) {
  BreakHandover<SlowTarget> handover;
  SlowTarget target;
  handover.attach(target);
  std::thread handler([&] { handover.onBreak(); });
  while (!target.started.load()) std::this_thread::yield();
  std::atomic<bool> detached{false};
  std::thread main([&] {
    handover.detach(target);
    detached.store(true);
  });
  // Breaks restore the target until detach has taken it away; from then on
  // detach can only wait for the restore under way, however long that takes.
  for (;;) {
    const int before = target.restores.load();
    handover.onBreak();
    if (target.restores.load() == before) break;
    std::this_thread::yield();
  }
  EXPECT_FALSE(detached.load()) << "detach returned while the handler was restoring";
  target.release.store(true);
  main.join();
  handler.join();
  EXPECT_TRUE(target.finished.load());
  EXPECT_TRUE(detached.load());

  // Once detached, a break restores nothing.
  const int restores = target.restores.load();
  handover.onBreak();
  EXPECT_EQ(target.restores.load(), restores);
}

TEST(BreakHandoverTest, DetachingAnotherTargetLeavesTheAttachedOne) {
  BreakHandover<CountingTarget> handover;
  std::atomic<int> restores{0};
  std::atomic<bool> late{false};
  CountingTarget first(restores, late);
  CountingTarget second(restores, late);
  handover.attach(second);
  handover.detach(first);
  handover.onBreak();
  EXPECT_EQ(restores.load(), 1);
}

}  // namespace
}  // namespace zarn
