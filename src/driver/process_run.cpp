#include "driver/process_run.h"

#include <utility>

namespace zarn {

int runProcess(const ProcessParts& parts) noexcept {
  const signals::Caught caught;
  const auto failedToStart = [&](std::string_view subject, std::string_view reason) {
    tellReason(parts.writeStandardError, subject, reason);
    return static_cast<int>(ExitFailure);
  };
  try {
    return trapFailures(
        [&] {
          Console console(parts.openDisplay(), parts.beepWait);
          // The reason goes to standard error once the terminal is given back,
          // so that it stands below the screen's last line there too.
          RunDriver driver(console, parts.files, parts.writeStandardError);
          return driver.run(parts.commandLineText);
        },
        failedToStart);
  } catch (const signals::EndingSignal& end) {
    // Unwound: the terminal is given back and the temporary gone.
    signals::endProcess(end.number);
  }
}

}  // namespace zarn
