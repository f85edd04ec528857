// Board file names found as DOS finds them: a name missing in upper case is
// the one entry of the folder that matches it ignoring ASCII case.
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
