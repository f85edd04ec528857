#include "marking/marking_pass.h"

#include <algorithm>
#include <array>
#include <string>
#include <functional>
#include <string_view>
#include <vector>

#include "driver/upper_case.h"

namespace zarn {
namespace {

/// The flagged names with how often each occurs: a name held k times marks
/// (prints, writes, counts) a matching header k times, exactly as comparing
/// against every entry in turn would, at the cost of one look-up. An
/// open-addressing table of views of the names, which outlive the pass:
/// built without an allocation per name, probed without one per message.
class NameCounts {
 public:
  explicit NameCounts(const FlaggedNames& names) {
    std::size_t size = 16;
    while (size < names.size() + names.size() / 2) size *= 2;  // at most two thirds full
    slots_.resize(size);
    mask_ = size - 1;
    for (const std::string& name : names) {
      Slot& slot = slots_[find(name)];
      slot.name = name;
      ++slot.count;
    }
  }

  int count(std::string_view name) const { return slots_[find(name)].count; }

 private:
  struct Slot {
    std::string_view name;
    int count = 0;  // 0: the slot is free
  };

  /// The slot holding the name, or the free slot where it would go.
  std::size_t find(std::string_view name) const {
    std::size_t i = std::hash<std::string_view>{}(name) & mask_;
    while (slots_[i].count != 0 && slots_[i].name != name) i = (i + 1) & mask_;
    return i;
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

/// listed[b]: whether board byte b stands in the area list. Entries outside
/// 1..255 can never equal a board byte, and a repeated entry matches once.
std::array<bool, 256> boardTable(const AreaList& areas) {
  std::array<bool, 256> listed{};
  for (const std::int16_t area : areas)
    if (area >= 1 && area <= 255) listed[static_cast<std::size_t>(area)] = true;
  return listed;
}

/// upperCaseByte for every byte value, so a recipient is upper-cased with
/// one look-up per character.
std::array<char, 256> upperCaseTable() {
  std::array<char, 256> table{};
  for (std::size_t byte = 0; byte < table.size(); ++byte)
    table[byte] = static_cast<char>(upperCaseByte(static_cast<unsigned char>(byte)));
  return table;
}

/// The upper-cased recipient of the header in the buffer, in room of its own
/// so that no message costs an allocation.
class Recipient {
 public:
  std::string_view upperCased(const RecordField& field, const std::array<char, 256>& upper) {
    const std::string_view stored = field.countedView();
    const std::size_t length = std::min(stored.size(), text_.size());
    for (std::size_t i = 0; i < length; ++i) text_[i] = upper[static_cast<unsigned char>(stored[i])];
    return std::string_view(text_.data(), length);
  }

 private:
  std::array<char, 35> text_{};  // the recipient field holds at most 35 characters
};

}  // namespace

MarkingOutcome runMarkingPass(RecordFile& headers, MessageHeader& header, RecordFile& index,
                              const MessageIndexEntry& entry, const FlaggedNames& names, const AreaList& areas,
                              std::int16_t startRecord, Console& console) {
  console.writeText("Setting received bits...");
  console.lineEnd();

  const NameCounts counts(names);
  const std::array<bool, 256> listed = boardTable(areas);
  const std::array<char, 256> upper = upperCaseTable();
  Recipient recipient;

  MarkingOutcome outcome;
  std::int16_t record = startRecord;
  headers.readRecord(record);
  index.readRecord(record);
  for (int board = entry.board.byteValue(); board != 0; board = entry.board.byteValue()) {
    // The board first: a header outside the list needs no name at all.
    const int copies = listed[static_cast<std::size_t>(board)]
                           ? counts.count(recipient.upperCased(header.recipient, upper))
                           : 0;
    const std::int16_t number = header.number.int16();
    for (int copy = 0; copy < copies; ++copy) {
      console.writeNumber(number);
      console.nextZone();
      // Only the attribute byte is written, as the file holds it now: the
      // screen may have held the pass up for seconds, and whatever another
      // program wrote meanwhile (other bytes, other bits of this one) stays.
      // A record the file no longer reaches (truncated or packed shorter) is
      // not written and not counted; its number is on the screen already.
      if (headers.setBitsInPlace(record, header.attribute.offset(), ReceivedBit)) ++outcome.marked;
    }
    outcome.lastExamined = number;
    // 16-bit counter: after record 32767 it turns negative and the read fails.
    record = static_cast<std::int16_t>(record + 1);
    headers.readRecord(record);
    index.readRecord(record);
  }

  console.lineEnd();
  console.writeText("Finished -");
  console.writeNumber(outcome.marked);
  console.writeText("messages set to received.");
  console.lineEnd();
  return outcome;
}

}  // namespace zarn
