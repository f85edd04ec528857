// AreaList: the boards whose mail is marked, read from ZARN.DAT.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/file_system.h"

namespace zarn {

/// Board numbers in file order, unvalidated (0, negatives, >255 and
/// duplicates are kept; they simply never match or match once). No capacity limit.
using AreaList = std::vector<std::int16_t>;

/// Opens the file, reads numbers until its end (or a Ctrl-Z), closes it.
/// A missing file, an item that cannot be read, or a number outside 16 bits is a RunError.
AreaList readAreaList(FileSystem& files, const std::string& name = "ZARN.DAT");
/// Whether the list names no board from 1 to 255, the numbers a board can
/// have: a run with such a list marks nothing.
bool namesNoBoard(const AreaList& areas);
/// The same on the operating system's files.
inline AreaList readAreaList(const std::string& path = "ZARN.DAT") { return readAreaList(systemFileSystem(), path); }

}  // namespace zarn
