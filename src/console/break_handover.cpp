#include "console/break_handover.h"

#include <thread>

namespace zarn {

// Sequentially consistent on both sides: either the handler counts itself in
// before it reads the target, and detach sees it and waits, or detach has
// cleared the target before the handler reads it.
void BreakHandover::onBreak() noexcept {
  breaking_.fetch_add(1);
  if (BreakTarget* target = target_.load()) target->restoreOnBreak();
  breaking_.fetch_sub(1);
}

void BreakHandover::detach(BreakTarget& target) noexcept {
  BreakTarget* expected = &target;
  target_.compare_exchange_strong(expected, nullptr);
  while (breaking_.load() > 0) std::this_thread::yield();
}

}  // namespace zarn
