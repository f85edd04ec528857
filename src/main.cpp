// zarn FLAG: marks the board's mail to users carrying FLAG as received.
#include <cstdio>

#include "console/console.h"
#include "console/open_display.h"
#include "driver/command_line.h"
#include "driver/run_driver.h"
#include "driver/process_start.h"

int main(int argc, char** argv) {
  if (!zarn::prepareProcess()) return zarn::ExitFailure;
  zarn::Console console(zarn::openDisplay());
  // The reason of a failure goes to standard error, except where standard
  // error is the screen itself: there the screen shows only its own text.
  zarn::ReasonWriter writeReason;
  if (!console.display().drawsOn(2)) {
    writeReason = [](std::string_view line) {
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    };
  }
  zarn::RunDriver driver(console, zarn::systemFileSystem(), writeReason);
  return driver.run(zarn::commandLineText(argc, argv));
}
