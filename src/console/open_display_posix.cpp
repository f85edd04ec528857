// openDisplay on POSIX: the controlling terminal, or no screen at all.
#include "console/display.h"
#include "console/terminal_display.h"

namespace zarn {

std::unique_ptr<Display> openDisplay() {
  if (auto terminal = openTerminalDisplay()) return terminal;
  return std::make_unique<NullDisplay>();
}

}  // namespace zarn
