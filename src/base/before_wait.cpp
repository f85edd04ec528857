/*
 * Keeps one callback slot for waits and one for screen sends, each holding a single hook that a
 * later set replaces.
 */
#include "base/before_wait.h"

namespace zarn {
namespace {

struct Hook {
  WaitHook run = nullptr;
  void* context = nullptr;
};

Hook waitHook;
Hook showHook;

// Matches on the context alone, so if B has replaced A's hook, A's late drop leaves B's in place.
void drop(Hook& hook, const void* context) noexcept {
  if (hook.context == context) hook = {};
}

void run(const Hook& hook) {
  if (hook.run != nullptr) hook.run(hook.context);
}

}  // namespace

void setBeforeWait(WaitHook hook, void* context) noexcept { waitHook = {hook, context}; }
void dropBeforeWait(const void* context) noexcept { drop(waitHook, context); }
void beforeWait() { run(waitHook); }

void setBeforeShow(WaitHook hook, void* context) noexcept { showHook = {hook, context}; }
void dropBeforeShow(const void* context) noexcept { drop(showHook, context); }
void beforeShow() { run(showHook); }

}  // namespace zarn
