// runProcess: all that main does once the process is prepared, inside the
// error trap, so that a failure at start-up ends as every other does.
#pragma once

#include <memory>

#include "console/console.h"
#include "console/display.h"
#include "driver/run_driver.h"
#include "msgbase/file_system.h"

namespace zarn {

/// What one run is made of; tests replace each part.
struct ProcessParts {
  std::function<std::unique_ptr<Display>()> openDisplay;
  CommandLineSource commandLineText;
  FileSystem& files;
  ReasonWriter writeStandardError;
  Console::BeepWait beepWait = Console::sleepUntil;
};

/// Opens the displays, then the run for the command line; the exit status.
/// Where the displays cannot be opened there is no screen for the trap's
/// message: the status is ExitFailure and the reason goes to standard error.
/// The signals are caught meanwhile; one that ends the run ends the process
/// by that signal once the run has unwound.
int runProcess(const ProcessParts& parts) noexcept;

}  // namespace zarn
