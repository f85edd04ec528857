// openDisplay: the displays of a run, chosen once at start-up.
#pragma once

#include <memory>

#include "console/display.h"

namespace zarn {

/// The screen where ZARN can draw one (the controlling terminal in the
/// foreground on POSIX, the console window on Windows), and a plain-text
/// copy on standard output whenever standard output is not that screen;
/// the copy alone where there is no screen (no terminal, a run in the
/// background, a terminal too small for the screen, TERM unset, empty or
/// "dumb").
std::unique_ptr<Display> openDisplay();

}  // namespace zarn
