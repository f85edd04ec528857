// A fault of a mapped file caught at the one access that may meet it: a
// byte the file no longer reaches (another program cut the file) or could
// not read. The catch is the one handler that does more than take note: it
// leaves the access, which then reports the byte as not there.
#pragma once

#include <cstddef>

namespace zarn::mappedFault {

/// Catches such faults from now on (SIGBUS; on Windows a vectored exception
/// handler); false when the system refused. Calls nest, and the last
/// uninstall() puts back what was there before. Main flow only.
bool install() noexcept;
void uninstall() noexcept;

/// Calls access(context), which touches bytes [first, first + size) of a
/// mapping and nothing else that may fault. False when one of those bytes
/// faulted: access was left at the fault. A fault outside a guarded access
/// takes its course as if never caught.
bool guarded(const void* first, std::size_t size, void (*access)(void*), void* context) noexcept;

}  // namespace zarn::mappedFault
