// Test support: writeRandomly, one random step of what a console asks of its
// screen model, for tests that check a long, varied run of them.
#pragma once

#include <random>
#include <string>

#include "console/screen_model.h"

namespace zarn::testing {

inline int below(std::mt19937& random, int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

/// Text of any bytes (now and then longer than a line), a number, a zone, a
/// line end, a colour or, seldom, a clear.
inline void writeRandomly(ScreenModel& model, std::mt19937& random) {
  const int op = below(random, 100);
  if (op < 35) {
    std::string text(static_cast<std::size_t>(below(random, 3) == 0 ? below(random, 130) : below(random, 12)), ' ');
    for (char& c : text) c = static_cast<char>(below(random, 256));
    model.writeText(text);
  } else if (op < 60) {
    model.writeNumber(below(random, 80001) - 40000);
  } else if (op < 80) {
    model.nextZone();
  } else if (op < 93) {
    model.lineEnd();
  } else if (op < 99) {
    model.setColour(below(random, 32), below(random, 16));
  } else {
    model.clearScreen();
  }
}

}  // namespace zarn::testing
