// beforeWait: what runs before a call that may keep the run waiting (a
// refill, a sync, a pause): the console sends what it has written.
#pragma once

namespace zarn {

using WaitHook = void (*)(void* context);

/// `hook(context)` runs before every wait from now; null: nothing does.
void setBeforeWait(WaitHook hook, void* context) noexcept;
/// The same, if `context` is the one set.
void dropBeforeWait(const void* context) noexcept;

void beforeWait();

}  // namespace zarn
