// zarn FLAG: marks the board's mail to users carrying FLAG as received.
#include "console/console.h"
#include "console/terminal_display.h"
#include "driver/command_line.h"
#include "driver/run_driver.h"

int main(int argc, char** argv) {
  zarn::Console console(zarn::openDisplay());
  zarn::RunDriver driver(console);
  return driver.run(zarn::commandLineText(argc, argv));
}
