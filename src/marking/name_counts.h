// NameCounts: how many of the flagged names a recipient equals once it is
// upper-cased, found with one look-up however many names there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/upper_case.h"
#include "marking/flagged_names.h"

namespace zarn {

/// A name held k times counts k: a matching header is marked k times, as
/// comparing it against every entry in turn would. An open-addressing table
/// of the names' places in the list, which must outlive it: built without an
/// allocation per name, probed without any. Most recipients are nobody flagged; a sketch
/// of every name (its length and three of its bytes, upper-cased) turns most
/// of them away with a few operations, before any upper-casing or hashing.
class NameCounts {
 public:
  explicit NameCounts(const FlaggedNames& names);
  explicit NameCounts(FlaggedNames&&) = delete;  // the table keeps the names' places, not the names

  /// How many of the names equal `text` (as stored) once it is upper-cased.
  int count(std::string_view text) const {
    const std::uint64_t sketch = sketchOf(text);
    if (!marked(sketch) || !marked(sketch >> kSketchBits)) return 0;
    return countUpperCased(text);
  }

 private:
  // Two bits of 2^16 per name: with thousands of names, a few in a hundred
  // recipients that are nobody's get past the sketch.
  static constexpr int kSketchBits = 16;

  struct Slot {  // eight bytes: the table of thousands of names stays small
    std::uint32_t name = 0;   // index in names_
    std::uint32_t count = 0;  // 0: the slot is free
  };

  /// The sketch of a text, the same for every mixture of its cases: its two
  /// bits are the low 2 x 16 bits.
  std::uint64_t sketchOf(std::string_view text) const {
    const std::size_t length = text.size();
    if (length == 0) return 0;
    const auto at = [&](std::size_t i) -> std::uint64_t { return kUpperCaseTable[static_cast<unsigned char>(text[i])]; };
    const std::uint64_t key = length | at(0) << 8 | at(length / 2) << 16 | at(length - 1) << 24;
    return (key * 0x9E3779B97F4A7C15u) >> (64 - 2 * kSketchBits);
  }

  bool marked(std::uint64_t sketch) const {
    const std::size_t bit = sketch & ((std::size_t{1} << kSketchBits) - 1);
    return (sketch_[bit / 64] >> (bit % 64) & 1) != 0;
  }
  void mark(std::uint64_t sketch) {
    const std::size_t bit = sketch & ((std::size_t{1} << kSketchBits) - 1);
    sketch_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }

  int countUpperCased(std::string_view text) const;
  /// The slot holding the name, or the free slot where it would go.
  std::size_t find(std::string_view name) const;

  const FlaggedNames& names_;
  std::vector<std::uint64_t> sketch_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

}  // namespace zarn
