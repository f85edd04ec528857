#include "marking/name_counts.h"

#include <cstring>
#include <string>

namespace zarn {
namespace {

std::uint64_t mix(std::uint64_t h) {
  h *= 0x9E3779B97F4A7C15u;
  return h ^ (h >> 32);
}

/// A hash for a table probed by the names a user file holds, never seen
/// outside the run.
std::uint64_t hashOfWords(std::uint64_t length, const std::uint64_t* words, std::size_t count) {
  std::uint64_t hash = mix(length + 1);
  for (std::size_t i = 0; i < count; ++i) hash = mix(hash ^ words[i]);
  return hash * 0xBF58476D1CE4E5B9u ^ (hash >> 29);
}

/// Past a slot's room: the bytes eight at a time, the last word overlapping
/// the one before (the length is hashed first, so that is no ambiguity).
std::uint64_t hashOfLong(std::string_view name) {
  std::uint64_t words[2];
  std::uint64_t hash = mix(name.size() + 1);
  for (std::size_t i = 0; i + 8 < name.size(); i += 8) {
    std::memcpy(words, name.data() + i, 8);
    hash = mix(hash ^ words[0]);
  }
  std::memcpy(words, name.data() + name.size() - 8, 8);
  return hashOfWords(hash, words, 1);
}

}  // namespace

NameCounts::NameCounts(const FlaggedNames& names) : bytes_(names.bytes().data()), sketch_(kSketchWords, 0) {
  std::size_t size = 16;
  while (size < names.size() + names.size() / 2) size *= 2;  // at most two thirds full
  slots_.resize(size);
  mask_ = size - 1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    // A user file holds at most 32,767 names of at most 35 bytes each.
    const auto length = static_cast<std::uint32_t>(name.size());
    std::uint64_t words[kWords] = {};
    if (length <= kInline) {
      std::memcpy(words, name.data(), length);
    } else {
      words[0] = static_cast<std::uint64_t>(name.data() - bytes_);
    }
    Slot& slot = slots_[length <= kInline ? findShort(length, words) : findLong(name)];
    if (slot.count == 0) {
      slot.length = length;
      std::memcpy(slot.words, words, sizeof words);
    }
    ++slot.count;
    const SketchBits bits = sketchBitsOf(name);
    std::uint64_t* line = sketch_.data() + bits.line;
    line[bits.first / 64] |= std::uint64_t{1} << (bits.first % 64);
    line[bits.second / 64] |= std::uint64_t{1} << (bits.second % 64);
  }
}

int NameCounts::countUpperCased(std::string_view text) const {
  if (text.size() <= kInline) {
    std::uint64_t words[kWords] = {};
    std::memcpy(words, text.data(), text.size());
    for (std::uint64_t& word : words) word = upperCaseWord(word);
    return static_cast<int>(slots_[findShort(text.size(), words)].count);
  }
  // A recipient holds at most 35 bytes: room of its own, no allocation.
  char room[64];
  std::string large;
  char* upper = room;
  if (text.size() > sizeof room) {
    large.resize(text.size());
    upper = large.data();
  }
  upperCaseInto(text, upper);
  return static_cast<int>(slots_[findLong(std::string_view(upper, text.size()))].count);
}

std::size_t NameCounts::findShort(std::size_t length, const std::uint64_t (&words)[kWords]) const {
  for (std::size_t i = hashOfWords(length, words, kWords) & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    const std::uint64_t differ =
        (slot.length ^ length) | (slot.words[0] ^ words[0]) | (slot.words[1] ^ words[1]) | (slot.words[2] ^ words[2]);
    if (slot.count == 0 || differ == 0) return i;
  }
}

std::size_t NameCounts::findLong(std::string_view name) const {
  for (std::size_t i = hashOfLong(name) & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    if (slot.count == 0 ||
        (slot.length == name.size() && std::memcmp(bytes_ + slot.words[0], name.data(), name.size()) == 0))
      return i;
  }
}

}  // namespace zarn
