// zarn FLAG on Windows: the command line comes as one text from the system.
#include "console/console.h"
#include "console/terminal_display.h"
#include "driver/command_line_win32.h"
#include "driver/run_driver.h"

int main() {
  zarn::Console console(zarn::openDisplay());
  zarn::RunDriver driver(console);
  return driver.run(zarn::commandLineTextFromSystem());
}
