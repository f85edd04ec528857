// SIGBUS at a guarded access: the handler (installed by base/signals_posix.cpp)
// jumps back to where the access began (siglongjmp), which is safe there
// because the access holds no resource and runs no destructor. Its address
// is not checked: the access touches nothing but the mapped bytes, and s390x
// reports only the page (qemu's user mode, for armhf and s390x, an address
// beside it).
#include "base/mapped_fault.h"

#include <setjmp.h>

#include <atomic>

#include "base/signals.h"

namespace zarn::mappedFault {
namespace {

struct Armed {
  sigjmp_buf resume;
};

thread_local Armed* volatile armed = nullptr;
int users = 0;  // main flow only

void takeFault() {
  if (Armed* const at = armed; at != nullptr) {
    armed = nullptr;
    siglongjmp(at->resume, 1);
  }
}

}  // namespace

bool install() noexcept {
  if (users++ > 0) return true;
  if (signals::catchBusFault(&takeFault)) return true;
  users = 0;
  return false;
}

void uninstall() noexcept {
  if (users == 0 || --users > 0) return;
  signals::releaseBusFault();
}

bool guarded(const void*, std::size_t, void (*access)(void*), void* context) noexcept {
  Armed at;
  if (sigsetjmp(at.resume, 0) != 0) return false;
  armed = &at;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  access(context);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  armed = nullptr;
  return true;
}

}  // namespace zarn::mappedFault
