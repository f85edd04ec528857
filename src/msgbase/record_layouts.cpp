/*
 * Gives each field of a layout struct its byte range in a record by listing fields and widths in
 * file order. An offset is the sum of the widths before it, so changing one width shifts
 * everything after it, and each list must still add up to the struct's kLength.
 */
#include "msgbase/record_layouts.h"

namespace zarn {

void bindUserRecord(RecordFile& file, UserRecord& layout) {
  auto& u = layout.uninterpreted;
  // The widths before flags sum to 36 + 26 + 16 + 13 + 13 + 6 + 9 + 1 = 120, its offset.
  file.bind({
      {layout.name, 36},
      {u[0], 26}, {u[1], 16}, {u[2], 13}, {u[3], 13}, {u[4], 6}, {u[5], 9}, {u[6], 1},
      {layout.flags, 4},
      {u[7], 2}, {u[8], 2}, {u[9], 2}, {u[10], 2}, {u[11], 2}, {u[12], 2}, {u[13], 2},
      {u[14], 2}, {u[15], 2}, {u[16], 2}, {u[17], 2}, {u[18], 2}, {u[19], 2},
      {u[20], 8},
  });
}

void bindMessageHeader(RecordFile& file, MessageHeader& layout, RecordField& board) {
  auto& u = layout.uninterpreted;
  file.bind({
      {layout.number, 2},
      {u[0], 2}, {u[1], 2}, {u[2], 2}, {u[3], 2}, {u[4], 2}, {u[5], 2}, {u[6], 2}, {u[7], 2},
      {u[8], 2}, {u[9], 1}, {u[10], 1}, {u[11], 2},
      {layout.attribute, 1},
      {u[12], 1},
      {board, 1},
      {u[13], 6}, {u[14], 9},
      {layout.recipient, 36},
      {u[15], 36}, {u[16], 73},
  });
}

void bindMessageIndexEntry(RecordFile& file, MessageIndexEntry& layout) {
  file.bind({{layout.number, 2}, {layout.board, 1}});
}

void bindMessageBaseInfo(RecordFile& file, MessageBaseInfo& layout) {
  file.bind({{layout.uninterpreted, 2}, {layout.highest, 2}});
}

}  // namespace zarn
