// The end actions, on every system: what a handler or a hold's release runs
// before the run ends by a signal.
#include <atomic>

#include "base/signal_layer.h"

namespace zarn::signalLayer {
namespace {

std::atomic<EndFunction> endActions[kEndActionCount];
static_assert(std::atomic<EndFunction>::is_always_lock_free);

}  // namespace

void setEndAction(EndAction which, EndFunction action) noexcept { endActions[static_cast<int>(which)].store(action); }

void runEndActions() noexcept {
  for (std::atomic<EndFunction>& slot : endActions)
    if (const EndFunction action = slot.exchange(nullptr)) action();
}

}  // namespace zarn::signalLayer
