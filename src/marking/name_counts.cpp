#include "marking/name_counts.h"

#include <array>
#include <functional>
#include <string>

namespace zarn {

NameCounts::NameCounts(const FlaggedNames& names)
    : names_(names), sketch_((std::size_t{1} << kSketchBits) / 64, 0) {
  std::size_t size = 16;
  while (size < names.size() + names.size() / 2) size *= 2;  // at most two thirds full
  slots_.resize(size);
  mask_ = size - 1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    Slot& slot = slots_[find(names[i])];
    if (slot.count == 0) slot.name = static_cast<std::uint32_t>(i);
    ++slot.count;
    const std::uint64_t sketch = sketchOf(names[i]);
    mark(sketch);
    mark(sketch >> kSketchBits);
  }
}

int NameCounts::countUpperCased(std::string_view text) const {
  // A recipient holds at most 35 characters: room of its own, no allocation.
  std::array<char, 64> room;
  std::string large;
  char* upper = room.data();
  if (text.size() > room.size()) {
    large.resize(text.size());
    upper = large.data();
  }
  for (std::size_t i = 0; i < text.size(); ++i) upper[i] = static_cast<char>(kUpperCaseTable[static_cast<unsigned char>(text[i])]);
  return static_cast<int>(slots_[find(std::string_view(upper, text.size()))].count);
}

std::size_t NameCounts::find(std::string_view name) const {
  std::size_t i = std::hash<std::string_view>{}(name) & mask_;
  while (slots_[i].count != 0 && names_[slots_[i].name] != name) i = (i + 1) & mask_;
  return i;
}

}  // namespace zarn
