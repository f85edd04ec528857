// guardedOpen: how ZARN opens a file of the board folder on POSIX. One place
// decides which names may be followed and what may be created, so that no
// name in a folder other users can write turns a run against other files.
#pragma once

#include <string>

namespace zarn {

enum class GuardedAccess {
  ReadWriteCreate,  // read and write; a missing file is created empty
  ReadOnly,         // an existing file, read only
  WriteTruncate,    // write only; created, or emptied when it exists
  WriteExclusive,   // write only; a new file, the name must not exist
};

/// Opens `name` relative to the directory `directoryFd` (AT_FDCWD: the
/// current directory). The descriptor is close-on-exec, never becomes a
/// controlling terminal, and refers to a plain file: anything else (a
/// directory, a FIFO, a device) is refused before a byte is read. Every
/// failure raises RunError naming `name`.
int guardedOpen(int directoryFd, const std::string& name, GuardedAccess access);

}  // namespace zarn
