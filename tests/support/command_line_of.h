// commandLineOf: a command line for RunDriver::run, as the process reads one.
#pragma once

#include <string>
#include <string_view>

#include "driver/run_driver.h"

namespace zarn {

inline CommandLineSource commandLineOf(std::string_view text) {
  return [line = std::string(text)] { return line; };
}

}  // namespace zarn
