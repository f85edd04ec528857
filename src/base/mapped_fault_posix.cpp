// SIGBUS at a guarded access: the handler jumps back to where the access
// began (siglongjmp), which is safe there because the access holds no
// resource and runs no destructor. SA_NODEFER and an empty mask leave the
// signal mask as it was, so sigsetjmp need not save it: no system call.
// Its address is not checked: the access touches nothing but the mapped
// bytes, and s390x reports only the page (qemu's user mode, for armhf and
// s390x, an address beside it).
#include "base/mapped_fault.h"

#include <setjmp.h>
#include <signal.h>

#include <atomic>

namespace zarn::mappedFault {
namespace {

struct Armed {
  sigjmp_buf resume;
};

thread_local Armed* volatile armed = nullptr;
struct sigaction previous {};
int users = 0;  // main flow only

void onFault(int signal, siginfo_t* info, void*) {
  // Only a fault the kernel raised during a guarded access is ours.
  if (Armed* const at = armed; at != nullptr && info->si_code > 0) {
    armed = nullptr;
    siglongjmp(at->resume, 1);
  }
  // Not ours: what handled it before, or the default once the access is made again.
  sigaction(signal, &previous, nullptr);
}

}  // namespace

bool install() noexcept {
  if (users++ > 0) return true;
  struct sigaction action {};
  action.sa_sigaction = &onFault;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  if (sigaction(SIGBUS, &action, &previous) == 0) return true;
  users = 0;
  return false;
}

void uninstall() noexcept {
  if (users == 0 || --users > 0) return;
  sigaction(SIGBUS, &previous, nullptr);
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
