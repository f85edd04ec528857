#include "msgbase/mapped_marks.h"

#include <atomic>

#include "base/mapped_fault.h"

namespace zarn {
namespace {

struct MarkAccess {
  std::uint8_t* record;
  std::size_t position;
  std::uint8_t bits;
  std::span<const ByteRange> unchanged;
  const std::uint8_t* expected;
  bool matched;
  std::uint8_t now;
};

bool stillAsRead(const MarkAccess& mark) {
  for (const ByteRange& range : mark.unchanged) {
    const std::uint8_t* now = mark.record + range.offset;
    const std::uint8_t* read = mark.expected + range.offset;
    for (std::size_t i = 0; i < range.size; ++i)
      if (now[i] != read[i]) return false;
  }
  return true;
}

/// Between the comparison and the OR only a few instructions; the OR itself
/// leaves every other bit as the file holds it at that instant. Another
/// program's write that lands between the two is seen by comparing again:
/// the bits are taken back unless that program wrote the byte meanwhile.
void markIfUnchanged(void* context) {
  MarkAccess& mark = *static_cast<MarkAccess*>(context);
  if (!stillAsRead(mark)) return;
  std::atomic_ref<std::uint8_t> byte(mark.record[mark.position]);
  const std::uint8_t before = byte.fetch_or(mark.bits);
  std::uint8_t after = before | mark.bits;
  if (!stillAsRead(mark)) {
    if (after != before) byte.compare_exchange_strong(after, before);
    return;
  }
  mark.now = after;
  mark.matched = true;
}

}  // namespace

void MappedMarks::attach(std::intptr_t native) noexcept {
  detach();
  // Never a mapping without the catch of its faults.
  if (pageCacheIsTheFile(native) && mappedFault::install()) native_ = native;
}

void MappedMarks::detach() noexcept {
  unmap();
  if (attached()) mappedFault::uninstall();
  native_ = -1;
}

MappedMarks::Outcome MappedMarks::setBits(std::uint64_t start, std::size_t length, std::size_t position,
                                          std::uint8_t bits, std::span<const ByteRange> unchanged,
                                          const std::uint8_t* expected, std::uint8_t& now) {
  if (!attached()) return Outcome::Unmapped;
  switch (map(start, length)) {
    case Reach::Refused:
      detach();
      return Outcome::Unmapped;
    case Reach::Beyond:
      return Outcome::Skipped;
    case Reach::Mapped:
      break;
  }
  MarkAccess mark{window_ + (start - windowStart_), position, bits, unchanged, expected, false, 0};
  // A fault: the file was cut below the record since it was mapped.
  if (!mappedFault::guarded(mark.record, length, &markIfUnchanged, &mark) || !mark.matched) return Outcome::Skipped;
  now = mark.now;
  return Outcome::Marked;
}

}  // namespace zarn
