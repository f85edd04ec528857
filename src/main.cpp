// zarn FLAG: marks the board's mail to users carrying FLAG as received.
#include <csignal>
#include <exception>

#include "console/console.h"
#include "console/display.h"
#include "driver/command_line.h"
#include "driver/run_driver.h"
#include "driver/standard_descriptors.h"

int main(int argc, char** argv) {
  if (!zarn::openClosedStandardDescriptors()) return zarn::ExitFailure;
  std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit is a failed write, which ends in the error trap
  zarn::Console console(zarn::openDisplay());
  try {
    zarn::RunDriver driver(console);
    return driver.run(zarn::commandLineText(argc, argv));
  } catch (const std::exception&) {
    // Out of memory or of another system resource: a failed run, and the
    // console (destroyed on the way out) still gives the terminal back.
    return zarn::ExitFailure;
  }
}
