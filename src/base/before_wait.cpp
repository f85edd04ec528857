#include "base/before_wait.h"

namespace zarn {
namespace {

WaitHook waitHook = nullptr;
void* waitContext = nullptr;

}  // namespace

void setBeforeWait(WaitHook hook, void* context) noexcept {
  waitHook = hook;
  waitContext = context;
}

void dropBeforeWait(const void* context) noexcept {
  if (waitContext == context) setBeforeWait(nullptr, nullptr);
}

void beforeWait() {
  if (waitHook != nullptr) waitHook(waitContext);
}

}  // namespace zarn
