// EXCEPTION_IN_PAGE_ERROR at a guarded access: a vectored handler, which
// runs before any frame's own, puts the thread back where the access began,
// in the context RtlCaptureContext took there, with the fault noted.
#include "base/mapped_fault.h"

#include <windows.h>

namespace zarn::mappedFault {
namespace {

struct Armed {
  CONTEXT resume;
  const char* first;
  std::size_t size;
  volatile LONG faulted;
};

thread_local Armed* volatile armed = nullptr;
void* handler = nullptr;
int users = 0;

LONG CALLBACK onException(EXCEPTION_POINTERS* exception) {
  Armed* const at = armed;
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  // Wine reports a byte past a cut file's end as an access violation.
  if (at == nullptr || (record.ExceptionCode != EXCEPTION_IN_PAGE_ERROR &&
                        record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION) ||
      record.NumberParameters < 2)
    return EXCEPTION_CONTINUE_SEARCH;
  const char* const address = reinterpret_cast<const char*>(record.ExceptionInformation[1]);
  if (address < at->first || static_cast<std::size_t>(address - at->first) >= at->size)
    return EXCEPTION_CONTINUE_SEARCH;
  armed = nullptr;
  at->faulted = 1;
  *exception->ContextRecord = at->resume;
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

bool install() noexcept {
  if (users++ > 0) return true;
  handler = AddVectoredExceptionHandler(1, &onException);
  if (handler != nullptr) return true;
  users = 0;
  return false;
}

void uninstall() noexcept {
  if (users == 0 || --users > 0) return;
  RemoveVectoredExceptionHandler(handler);
  handler = nullptr;
}

bool guarded(const void* first, std::size_t size, void (*access)(void*), void* context) noexcept {
  Armed at{};
  at.first = static_cast<const char*>(first);
  at.size = size;
  at.faulted = 0;
  RtlCaptureContext(&at.resume);
  // Reached a second time, through the handler, after a fault.
  if (at.faulted != 0) return false;
  armed = &at;
  MemoryBarrier();
  access(context);
  MemoryBarrier();
  armed = nullptr;
  return true;
}

}  // namespace zarn::mappedFault
