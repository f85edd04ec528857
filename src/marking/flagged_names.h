// FlagSelector and FlaggedNames: which user flag was chosen, and the
// upper-cased names of the users who carry it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "msgbase/record_file.h"
#include "msgbase/record_layouts.h"

namespace zarn {

struct FlagSelector {
  int byteIndex;  // 1..4: which byte of the user's flags (A..D)
  int bitMask;    // one bit, 1..128 (digit 1..8)
};

/// From a validated flag text: a letter A-D and a digit 1-8.
FlagSelector makeFlagSelector(std::string_view flagText);

/// Upper-cased user names in user-file order; a name flagged twice is held twice.
using FlaggedNames = std::vector<std::string>;

/// Scans USERS.BBS from record 1 to the first empty name and writes the
/// "Reading in user names..." line. Returns nothing when no user carries the
/// flag (after writing the "No one has" line): the run then ends.
std::optional<FlaggedNames> collectFlaggedNames(std::string_view flagText, RecordFile& users,
                                                const UserRecord& user, Console& console);

}  // namespace zarn
