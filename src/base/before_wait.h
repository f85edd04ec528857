// beforeWait: what runs before a call that may keep the run waiting (a
// refill, a sync, a pause): the console sends what it has written.
// beforeShow: what runs right before the screen goes to its device, which
// may hold the run up for as long as the user likes.
#pragma once

namespace zarn {

using WaitHook = void (*)(void* context);

/// `hook(context)` runs before every wait from now; null: nothing does.
void setBeforeWait(WaitHook hook, void* context) noexcept;
/// The same, if `context` is the one set.
void dropBeforeWait(const void* context) noexcept;
void beforeWait();

/// The same for every send of the screen to its device.
void setBeforeShow(WaitHook hook, void* context) noexcept;
void dropBeforeShow(const void* context) noexcept;
void beforeShow();

}  // namespace zarn
