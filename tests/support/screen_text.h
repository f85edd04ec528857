// Test support: what a screen shows, as text lines, and a console whose
// screen a test reads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "support/mirror_display.h"

namespace zarn::testing {

/// The 25 lines of the screen, each with trailing blanks removed.
std::vector<std::string> screenLines(const MirrorDisplay& screen);

/// Line n (1..25) with trailing blanks removed.
std::string screenLine(const MirrorDisplay& screen, int line);

/// A Console on a MirrorDisplay (or a test's display derived from one).
class ShownConsole : public Console {
 public:
  explicit ShownConsole(BeepWait beepWait = sleepUntil, std::unique_ptr<MirrorDisplay> screen = nullptr)
      : Console(screen ? std::move(screen) : std::make_unique<MirrorDisplay>(), std::move(beepWait)) {}

  const MirrorDisplay& screen() const { return static_cast<const MirrorDisplay&>(display()); }
  std::string line(int n) const { return screenLine(screen(), n); }
  std::vector<std::string> lines() const { return screenLines(screen()); }
  /// Where the next output goes (the last column of line 24 while wrap pending).
  CursorPosition cursor() const { return screen().placed; }
};

}  // namespace zarn::testing
