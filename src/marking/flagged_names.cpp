/*
 * Turns a flag such as B5 into a byte index ('B' is 66, so 66 - 64 = 2) and a mask (1 << 4 = 16),
 * then reads user records in order until one has no name. Every readRecord refreshes the bound
 * user fields, which the loop tests and copies. Names with the bit set go upper-cased into one
 * buffer, and an empty result becomes nullopt.
 */
#include "marking/flagged_names.h"

#include <cassert>
#include <cstdint>

#include "base/upper_case.h"
#include "msgbase/numeric_text.h"

namespace zarn {

void FlaggedNames::add(std::string_view name) {
  const std::size_t begin = bytes_.size();
  bytes_.append(name);
  // The view is made after the append, which may move the buffer; the upper-casing then runs in
  // place.
  upperCaseInto(std::string_view(bytes_).substr(begin), bytes_.data() + begin);
  ends_.push_back(bytes_.size());
}

std::optional<FlaggedNames> collectFlaggedNames(std::string_view flagText, RecordFile& users,
                                                const UserRecord& user, Console& console) {
  console.writeText("Reading in user names...");
  assert(flagText.size() == 2);
  const int byteIndex = static_cast<unsigned char>(flagText[0]) - 64;  // 1..4 for A..D
  // The digit goes through the same conversion as any number read from text.
  const int bitMask = 1 << (roundToInt16(numericValue(flagText.substr(1, 1))) - 1);

  FlaggedNames names;
  std::int16_t record = 1;
  users.readRecord(record);
  for (;;) {
    const std::string_view name = user.name.countedView();
    if (name.empty()) break;
    // 16-bit counter: past 32767 it turns negative and the next read fails.
    record = static_cast<std::int16_t>(record + 1);
    if ((user.flags.byteAt(byteIndex) & bitMask) != 0) names.add(name);
    users.readRecord(record);
  }

  if (names.empty()) {
    console.writeText("No one has ");
    console.writeText(flagText);
    console.writeText(" set!");
    console.lineEnd();
    return std::nullopt;
  }
  console.writeNumber(static_cast<long>(names.size()));
  console.writeText("people have ");
  console.writeText(flagText);
  console.writeText(" set");
  console.lineEnd();
  return names;
}

}  // namespace zarn
