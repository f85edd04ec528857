#include "base/signal_hold.h"

#include <atomic>

namespace zarn {

namespace {

// Sequentially consistent on both sides: a handler either sees the hold and
// leaves its signal to the release, or the release runs after the handler.
std::atomic<int> holdDepth{0};
std::atomic<HeldSignalRelease> releaseAction{nullptr};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<HeldSignalRelease>::is_always_lock_free);

}  // namespace

SignalHold::SignalHold() noexcept { holdDepth.fetch_add(1); }

SignalHold::~SignalHold() {
  if (holdDepth.fetch_sub(1) != 1) return;
  if (HeldSignalRelease release = releaseAction.load()) release();
}

bool SignalHold::active() noexcept { return holdDepth.load() > 0; }

void setHeldSignalRelease(HeldSignalRelease release) noexcept { releaseAction.store(release); }

}  // namespace zarn
