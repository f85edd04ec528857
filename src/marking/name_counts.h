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
/// of the names, built without an allocation per name and probed without
/// any. A slot is half a cache line and holds a name of up to 24 bytes
/// itself, as three words with zeros after the name: a look-up reads one
/// line and compares three words, with no loop over the bytes. The pass's
/// reading and writing push the table out of the nearer caches between
/// look-ups, so each line read costs. A longer name stays in the list, which
/// must outlive the table. Most recipients are nobody flagged; a sketch of
/// every name (its length and three of its bytes, upper-cased; two bits in
/// one cache line) turns most of them away with a few operations, before any
/// upper-casing or hashing.
class NameCounts {
 public:
  explicit NameCounts(const FlaggedNames& names);
  explicit NameCounts(FlaggedNames&&) = delete;  // the table keeps the places of long names, not the names

  /// How many of the names equal `text` (as stored) once it is upper-cased.
  int count(std::string_view text) const {
    if (!inSketch(text)) return 0;
    return countUpperCased(text);
  }

 private:
  static constexpr std::size_t kWords = 3;
  static constexpr std::size_t kInline = 8 * kWords;  // bytes a slot holds itself

  struct alignas(32) Slot {
    std::uint32_t count = 0;  // 0: the slot is free
    std::uint32_t length = 0;
    // The name and zeros after it; past kInline, words[0] is where the name
    // starts in the list's bytes.
    std::uint64_t words[kWords] = {};
  };

  // The sketch: 2^16 bits in lines of 512. With thousands of names, a few in
  // a hundred recipients that are nobody's get past it.
  static constexpr std::size_t kSketchWords = (std::size_t{1} << 16) / 64;
  static constexpr std::size_t kLineWords = 512 / 64;

  /// Where a text's two bits are, the same for every mixture of its cases:
  /// the line's first word, and the bits in it from 0 to 511.
  struct SketchBits {
    std::size_t line, first, second;
  };
  static SketchBits sketchBitsOf(std::string_view text) {
    const std::size_t length = text.size();
    if (length == 0) return {0, 0, 0};
    const auto at = [&](std::size_t i) -> std::uint64_t { return kUpperCaseTable[static_cast<unsigned char>(text[i])]; };
    const std::uint64_t key = length | at(0) << 8 | at(length / 2) << 16 | at(length - 1) << 24;
    const std::uint64_t hash = key * 0x9E3779B97F4A7C15u;
    return {static_cast<std::size_t>(hash >> 57) * kLineWords, static_cast<std::size_t>(hash >> 32) & 511,
            static_cast<std::size_t>(hash >> 41) & 511};
  }
  bool inSketch(std::string_view text) const {
    const SketchBits bits = sketchBitsOf(text);
    const std::uint64_t* line = sketch_.data() + bits.line;
    return (line[bits.first / 64] >> (bits.first % 64) & line[bits.second / 64] >> (bits.second % 64) & 1) != 0;
  }

  int countUpperCased(std::string_view text) const;
  /// The slot holding the name of `length` bytes up to kInline whose words
  /// (zeros after it) are `words`, or the free slot where it would go.
  std::size_t findShort(std::size_t length, const std::uint64_t (&words)[kWords]) const;
  /// The same for a longer name.
  std::size_t findLong(std::string_view name) const;

  const char* bytes_;  // the list's bytes
  std::vector<std::uint64_t> sketch_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

}  // namespace zarn
