// openDisplay on POSIX: the controlling terminal, the copy on standard
// output, or both.
#include "console/open_display.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/signals.h"
#include "base/system_call.h"
#include "console/display_pair.h"
#include "console/terminal_display.h"
#include "console/text_copy_display.h"

namespace zarn {

namespace {

/// Not without TERM or with "dumb": an editor's shell buffer, a serial console.
bool terminalTypeDrawsScreens() {
  const char* type = std::getenv("TERM");
  return type != nullptr && *type != '\0' && std::strcmp(type, "dumb") != 0;
}

/// One line to standard output, written on after a short write. A signal
/// cuts a write into a full pipe short and is acted on here; after an end
/// nothing more goes out, so a reader that has stopped reading cannot keep
/// the run from ending.
bool writeStandardOutput(std::string_view line) {
  const auto goOn = [] {
    signals::checkpoint();
    return !signals::ending();
  };
  while (!line.empty() && !signals::ending()) {
    const ssize_t n = retried([&] { return ::write(STDOUT_FILENO, line.data(), line.size()); }, goOn);
    if (n <= 0) return false;
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return line.empty();
}

}  // namespace

std::unique_ptr<Display> openDisplay() {
  std::unique_ptr<TerminalDisplay> screen = terminalTypeDrawsScreens() ? openTerminalDisplay() : nullptr;
  if (screen == nullptr) return std::make_unique<TextCopyDisplay>(writeStandardOutput);
  if (screen->drawsOn(STDOUT_FILENO)) return screen;
  auto copy = std::make_unique<TextCopyDisplay>(writeStandardOutput, screen->width(), screen->startCursor());
  return std::make_unique<DisplayPair>(std::move(screen), std::move(copy));
}

}  // namespace zarn
