#include "marking/marking_pass.h"

#include <array>
#include <string>
#include <unordered_map>

#include "driver/upper_case.h"

namespace zarn {
namespace {

/// The flagged names with how often each occurs: a name held k times marks
/// (prints, writes, counts) a matching header k times, exactly as comparing
/// against every entry in turn would, at the cost of one lookup.
using NameCounts = std::unordered_map<std::string, int>;

NameCounts countNames(const FlaggedNames& names) {
  NameCounts counts;
  for (const std::string& name : names) ++counts[name];
  return counts;
}

/// listed[b]: whether board byte b stands in the area list. Entries outside
/// 1..255 can never equal a board byte, and a repeated entry matches once.
std::array<bool, 256> boardTable(const AreaList& areas) {
  std::array<bool, 256> listed{};
  for (const std::int16_t area : areas)
    if (area >= 1 && area <= 255) listed[static_cast<std::size_t>(area)] = true;
  return listed;
}

}  // namespace

MarkingOutcome runMarkingPass(RecordFile& headers, MessageHeader& header, RecordFile& index,
                              const MessageIndexEntry& entry, const FlaggedNames& names, const AreaList& areas,
                              std::int16_t startRecord, Console& console) {
  console.writeText("Setting received bits...");
  console.lineEnd();

  const NameCounts counts = countNames(names);
  const std::array<bool, 256> listed = boardTable(areas);

  MarkingOutcome outcome;
  std::int16_t record = startRecord;
  headers.readRecord(record);
  index.readRecord(record);
  while (entry.board.byteValue() != 0) {
    const std::string recipient = upperCase(header.recipient.countedText());
    const auto found = counts.find(recipient);
    if (found != counts.end() && listed[static_cast<std::size_t>(entry.board.byteValue())]) {
      for (int copy = 0; copy < found->second; ++copy) {
        console.writeNumber(header.number.int16());
        console.nextZone();
        header.attribute.store(header.attribute.byteValue() | ReceivedBit);
        headers.writeRecord(record);
        ++outcome.marked;
      }
    }
    outcome.lastExamined = header.number.int16();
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
