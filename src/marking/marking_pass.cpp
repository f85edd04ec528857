#include "marking/marking_pass.h"

#include "base/before_wait.h"
#include "marking/name_counts.h"

namespace zarn {
namespace {

/// Marks the header at `record` only while it is still the message matched:
/// its number and its recipient (the count byte and the bytes it counts) are
/// read afresh with the attribute byte and must be what the pass read. A
/// pack may have moved another user's message into the place meanwhile.
bool markIfStillMatched(RecordFile& headers, const MessageHeader& header, std::int16_t record) {
  const ByteRange unchanged[] = {
      {header.number.offset(), header.number.width()},
      {header.recipient.offset(), 1 + header.recipient.countedView().size()},
  };
  return headers.setBitsInPlace(record, header.attribute.offset(), ReceivedBit, unchanged);
}

/// For the pass, each send of the screen, which may hold the run up for any
/// time, lets go of the marks' views first; so does the pass's end.
struct MarksLetGoBeforeShow {
  explicit MarksLetGoBeforeShow(RecordFile& file) : headers(file) {
    setBeforeShow([](void* of) { static_cast<RecordFile*>(of)->pauseMarks(); }, &file);
  }
  ~MarksLetGoBeforeShow() {
    dropBeforeShow(&headers);
    headers.pauseMarks();
  }
  RecordFile& headers;
};

}  // namespace

MarkingOutcome runMarkingPass(RecordFile& headers, MessageHeader& header, RecordFile& index,
                              const MessageIndexEntry& entry, const FlaggedNames& names, const AreaList& areas,
                              std::int16_t startRecord, Console& console) {
  console.writeText("Setting received bits...");
  console.lineEnd();

  const NameCounts counts(names);
  const MarksLetGoBeforeShow letGo(headers);

  MarkingOutcome outcome;
  std::int16_t record = startRecord;
  headers.readRecord(record);
  index.readRecord(record);
  for (int board = entry.board.byteValue(); board != 0; board = entry.board.byteValue()) {
    // The board first: a header outside the list needs no name at all.
    const int copies = areas.contains(board) ? counts.count(header.recipient.countedView()) : 0;
    const std::int16_t number = header.number.int16();
    for (int copy = 0; copy < copies; ++copy) {
      console.writeNumber(number);
      console.nextZone();
      // Only the attribute byte is written, as the file holds it now: the
      // screen may have held the pass up for seconds, and whatever another
      // program wrote meanwhile (other bytes, other bits of this one) stays.
      // A record the file no longer reaches, or that holds another message
      // now, is not written and not counted; its number is on the screen already.
      if (markIfStillMatched(headers, header, record)) ++outcome.marked;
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
