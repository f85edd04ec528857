// Test support: what a screen model shows, as text lines.
#pragma once

#include <string>
#include <vector>

#include "console/screen_model.h"

namespace zarn::testing {

/// The 25 lines of the screen, each with trailing blanks removed.
std::vector<std::string> screenLines(const ScreenModel& screen);

/// Line n (1..25) with trailing blanks removed.
std::string screenLine(const ScreenModel& screen, int line);

}  // namespace zarn::testing
