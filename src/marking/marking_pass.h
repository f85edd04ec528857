// The marking pass: the received bit set, in the file at once, on every
// message to a flagged user in a listed board.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "marking/area_list.h"
#include "marking/flagged_names.h"
#include "msgbase/record_file.h"
#include "msgbase/record_layouts.h"

namespace zarn {

/// Bit of the header attribute that says the recipient has the message.
constexpr int ReceivedBit = 0x10;

struct MarkingOutcome {
  std::int16_t lastExamined = 0;  // number of the last header examined, 0 if none
  long marked = 0;                // marks written, counted without wrapping
};

/// Writes "Setting received bits...", the numbers marked in print zones and
/// the closing count line.
MarkingOutcome runMarkingPass(RecordFile& headers, MessageHeader& header, RecordFile& index,
                              const MessageIndexEntry& entry, const FlaggedNames& names, const AreaList& areas,
                              std::int16_t startRecord, Console& console);

}  // namespace zarn
