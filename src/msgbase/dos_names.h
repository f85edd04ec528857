// Board file names found as DOS finds them: a name missing in upper case is
// the one entry of the folder that matches it ignoring ASCII case.
#pragma once

#include <string>
#include <string_view>

#include "msgbase/file_system.h"

namespace zarn {

/// The name to open for `upperName` in the current folder: upperName itself
/// when it is there or nothing matches it (a missing record file is then
/// created under it), else the one entry that matches; several are a
/// RunError naming upperName. A folder that cannot be listed (search
/// permission only) keeps the name.
std::string dosName(FileSystem& files, std::string_view upperName);

}  // namespace zarn
