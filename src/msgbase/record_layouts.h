// The four record layouts of the board's files, each covering the whole
// record in the board's field order.
#pragma once

#include <array>

#include "msgbase/record_file.h"

namespace zarn {

/// USERS.BBS, 158 bytes per user.
struct UserRecord {
  static constexpr int kLength = 158;
  RecordField name;   // counted text, at most 35 characters
  RecordField flags;  // four flag bytes, offsets 120..123
  std::array<RecordField, 21> uninterpreted;
};

/// MSGHDR.BBS, 187 bytes per message.
struct MessageHeader {
  static constexpr int kLength = 187;
  RecordField number;
  RecordField attribute;  // offset 24; bit 10h is the received bit
  RecordField recipient;  // counted text at offset 42
  std::array<RecordField, 17> uninterpreted;
};

/// MSGIDX.BBS, 3 bytes per message; entry n belongs to header n.
struct MessageIndexEntry {
  static constexpr int kLength = 3;
  RecordField number;
  RecordField board;   // 0 ends the message base
};

/// MSGINFO.BBS; only record 1 is read.
struct MessageBaseInfo {
  static constexpr int kLength = 4;
  RecordField highest;
  RecordField uninterpreted;
};

void bindUserRecord(RecordFile& file, UserRecord& layout);
/// The header's board byte (offset 26) is bound to `board`, the index entry's
/// field, which bindMessageIndexEntry then moves to MSGIDX.BBS: the board of a
/// message always comes from its index entry.
void bindMessageHeader(RecordFile& file, MessageHeader& layout, RecordField& board);
void bindMessageIndexEntry(RecordFile& file, MessageIndexEntry& layout);
void bindMessageBaseInfo(RecordFile& file, MessageBaseInfo& layout);

}  // namespace zarn
