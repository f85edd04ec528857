#include "base/before_wait.h"

namespace zarn {
namespace {

struct Hook {
  WaitHook run = nullptr;
  void* context = nullptr;

  void set(WaitHook hook, void* of) noexcept {
    run = hook;
    context = of;
  }
  void drop(const void* of) noexcept {
    if (context == of) set(nullptr, nullptr);
  }
  void operator()() const {
    if (run != nullptr) run(context);
  }
};

Hook waitHook;
Hook showHook;

}  // namespace

void setBeforeWait(WaitHook hook, void* context) noexcept { waitHook.set(hook, context); }
void dropBeforeWait(const void* context) noexcept { waitHook.drop(context); }
void beforeWait() { waitHook(); }

void setBeforeShow(WaitHook hook, void* context) noexcept { showHook.set(hook, context); }
void dropBeforeShow(const void* context) noexcept { showHook.drop(context); }
void beforeShow() { showHook(); }

}  // namespace zarn
