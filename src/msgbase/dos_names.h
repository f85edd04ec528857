// Board files found the way DOS finds them. DOS file names ignore case, and
// a board copied from DOS, an archive or an emulator's folder often has
// lower-case or mixed-case names: when a board file does not exist under
// its upper-case name, the one entry of the folder that matches it ignoring
// ASCII case is that file, used under its own name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "msgbase/file_system.h"

namespace zarn {

/// The name to open for `upperName` among the folder's `entries`: upperName
/// itself when an entry has exactly that name or none matches it ignoring
/// ASCII case (a missing record file is then created under it); otherwise
/// the one entry that matches. Several matches are a RunError naming
/// upperName.
std::string matchDosName(std::string_view upperName, const std::vector<std::string>& entries);

/// The name to open for `upperName` in the current folder of `files`: the
/// folder is listed and matched only when no entry has that very name (on
/// Windows the file system finds it in any case itself). A folder that
/// cannot be listed (search permission only) keeps the name as it is.
std::string dosName(FileSystem& files, std::string_view upperName);

}  // namespace zarn
