// guardedOpen and guardedFolderOf: names of the board folder on Linux found
// following symbolic and hard links only by the rules the manual gives.
#pragma once

#include <string>
#include <system_error>

#include "msgbase/file_system.h"

namespace zarn {

/// Opens `name` relative to the directory `directoryFd` (AT_FDCWD: the
/// current one) as FileSystem::open does; CreateNew never through a link.
/// `created`: whether the open made the file.
std::error_code guardedOpen(int directoryFd, const std::string& name, OpenMode mode, int& fd, bool& created);

/// FileSystem::openFolderOf: the folder for reading its entries and syncing
/// it, and the file's name in it. The file there is judged as an open of it
/// would be: a link may not lead a save onto another user's file, nor make one.
std::error_code guardedFolderOf(int directoryFd, const std::string& name, int& folder, std::string& leaf);

}  // namespace zarn
