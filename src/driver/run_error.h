// RunError: the one kind of failure of a run. Every layer raises it; only the
// driver's error trap catches it, and the trap's message is the same whatever
// went wrong. The text is for developers (tests, debuggers) and never shown.
#pragma once

#include <stdexcept>
#include <string>

namespace zarn {

class RunError : public std::runtime_error {
 public:
  explicit RunError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace zarn
