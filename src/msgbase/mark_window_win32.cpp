// Windows has no signals that stop a process between two calls.
#include "msgbase/mark_window.h"

namespace zarn {

MarkWindow::MarkWindow() noexcept {}

MarkWindow::~MarkWindow() = default;

}  // namespace zarn
