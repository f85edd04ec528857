// On Windows a console that is closed or given Ctrl+C ends the process
// without running its code to the end: the temporary is left behind, no
// longer locked, and the next run that saves ZARN.IDX removes it. So there
// is nothing to arm here.
#include "msgbase/removal_on_signal.h"

#include "base/signal_layer.h"

namespace zarn {

RemovalOnSignal::RemovalOnSignal() = default;

RemovalOnSignal::RemovalOnSignal(int, const std::string&, int) {}

RemovalOnSignal::~RemovalOnSignal() = default;

RemovalOnSignal::RemovalOnSignal(RemovalOnSignal&& other) noexcept : caught_(std::move(other.caught_)) {}

void RemovalOnSignal::disarm() noexcept { caught_.reset(); }

}  // namespace zarn
