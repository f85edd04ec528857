// Board files found the way DOS finds them. DOS file names ignore case, and
// a board copied from DOS, an archive or an emulator's folder often has
// lower-case or mixed-case names: when a board file does not exist under
// its upper-case name, the one entry of the folder that matches it ignoring
// ASCII case is that file, used under its own name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarn {

/// The name to open for `upperName` among the folder's `entries`: upperName
/// itself when an entry has exactly that name or none matches it ignoring
/// ASCII case (a missing record file is then created under it); otherwise
/// the one entry that matches. Several matches are a RunError naming
/// upperName.
std::string matchDosName(std::string_view upperName, const std::vector<std::string>& entries);

/// matchDosName against the current folder. On Windows the file system
/// matches names this way itself, and the name is returned as it is.
std::string dosName(std::string_view upperName);

}  // namespace zarn
