// NameCounts: how many of the flagged names a recipient equals once it is
// upper-cased; a name flagged k times counts k, and its message is marked k times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "marking/flagged_names.h"

namespace zarn {

/// An open-addressing table of the names' places in the list, which must outlive it.
class NameCounts {
 public:
  explicit NameCounts(const FlaggedNames& names);
  explicit NameCounts(FlaggedNames&&) = delete;

  /// How many of the names equal `text` (as stored) once it is upper-cased.
  int count(std::string_view text) const;

 private:
  struct Slot {
    const char* name = nullptr;
    std::uint32_t length = 0;
    std::uint32_t count = 0;  // 0: free
  };

  std::size_t find(std::string_view name) const;

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

}  // namespace zarn
