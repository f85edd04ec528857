// FlaggedNames: the upper-cased names of the users who carry the chosen flag.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "msgbase/record_file.h"
#include "msgbase/record_layouts.h"

namespace zarn {

/// Upper-cased user names in user-file order; a name flagged twice is held
/// twice. The names stand back to back in one buffer: thousands of them cost
/// no allocation each.
class FlaggedNames {
 public:
  FlaggedNames() = default;
  FlaggedNames(std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names) add(name);
  }

  void add(std::string_view name);

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_.data() + begin, ends_[i] - begin);
  }
  bool operator==(const FlaggedNames&) const = default;

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;  // where each name ends in bytes_
};

/// Scans USERS.BBS from record 1 to the first empty name and writes the
/// "Reading in user names..." line. Returns nothing when no user carries the
/// flag (after writing the "No one has" line): the run then ends.
std::optional<FlaggedNames> collectFlaggedNames(std::string_view flagText, RecordFile& users,
                                                const UserRecord& user, Console& console);

}  // namespace zarn
