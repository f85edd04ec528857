// StallCount: how often the run was held up (output that had to wait for the
// screen, a stop): file bytes read before a stall are not to be trusted.
#pragma once

#include <cstdint>

namespace zarn {

class StallCount {
 public:
  void add() noexcept { ++count_; }
  std::uint32_t value() const noexcept { return count_; }

 private:
  std::uint32_t count_ = 0;
};

}  // namespace zarn
