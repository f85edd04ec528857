#include "marking/name_counts.h"

#include <cstring>
#include <functional>
#include <string>

#include "base/upper_case.h"

namespace zarn {

NameCounts::NameCounts(const FlaggedNames& names) {
  std::size_t size = 16;
  while (size < names.size() + names.size() / 2) size *= 2;  // at most two thirds full
  slots_.resize(size);
  mask_ = size - 1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    Slot& slot = slots_[find(name)];
    // A user file holds at most 32,767 names of at most 35 bytes each.
    slot = Slot{name.data(), static_cast<std::uint32_t>(name.size()), slot.count + 1};
  }
}

int NameCounts::count(std::string_view text) const {
  // A recipient holds at most 35 bytes: room of its own, no allocation.
  char room[64];
  std::string large;
  char* upper = room;
  if (text.size() > sizeof room) {
    large.resize(text.size());
    upper = large.data();
  }
  upperCaseInto(text, upper);
  return static_cast<int>(slots_[find(std::string_view(upper, text.size()))].count);
}

std::size_t NameCounts::find(std::string_view name) const {
  for (std::size_t i = std::hash<std::string_view>{}(name) & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    if (slot.count == 0 || (slot.length == name.size() && std::memcmp(slot.name, name.data(), name.size()) == 0))
      return i;
  }
}

}  // namespace zarn
