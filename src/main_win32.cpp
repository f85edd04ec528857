// zarn FLAG on Windows: the command line comes as one text from the system.
#include <exception>

#include "console/console.h"
#include "console/display.h"
#include "driver/command_line_win32.h"
#include "driver/run_driver.h"

int main() {
  zarn::Console console(zarn::openDisplay());
  try {
    zarn::RunDriver driver(console);
    return driver.run(zarn::commandLineTextFromSystem());
  } catch (const std::exception&) {
    // Out of memory or of another system resource: a failed run, and the
    // console (destroyed on the way out) still gives the console back.
    return zarn::ExitFailure;
  }
}
