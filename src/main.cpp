// zarn FLAG: marks the board's mail to users carrying FLAG as received.
#include <cstdio>
#include <string_view>

#include "console/open_display.h"
#include "driver/command_line.h"
#include "driver/process_run.h"
#include "driver/process_start.h"

namespace {

void writeStandardError(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (!zarn::prepareProcess()) return zarn::ExitFailure;
  // Function pointers and a lambda of two words: held in place, nothing allocated before the trap.
  return zarn::runProcess({.openDisplay = zarn::openDisplay,
                           .commandLineText = [argc, argv] { return zarn::commandLineText(argc, argv); },
                           .files = zarn::systemFileSystem(),
                           .writeStandardError = writeStandardError});
}
