// guardedOpen: how ZARN opens a file of the board folder on Linux (lookups
// by O_PATH descriptors, links read through them). One place
// decides which names may be followed and what may be created, so that no
// name in a folder other users can write turns a run against other files.
//
// The link rule: a symbolic link is followed only where it belongs to root,
// to the running user (effective uid) or to the owner of the folder that
// holds it; and the file it finally leads to must belong to the owner of
// every folder on the way that held a followed link, unless that folder
// belongs to root. No file is ever created through a link: a link whose
// target does not exist is refused.
//
// The hard-link rule: a file with more than one link is used only where it
// belongs to the owner of the folder that holds it, or that folder is root's.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "msgbase/file_system.h"
#include "msgbase/unique_fd_posix.h"

namespace zarn {

/// Where a name leads once its links have been followed by the link rule.
struct GuardedLocation {
  UniqueFd folder;                 ///< the folder that holds the file (a lookup-only descriptor)
  std::string leaf;                ///< the file's name in that folder; never a link when looked up
  bool exists = false;             ///< whether `leaf` named an entry when looked up
  bool throughLink = false;        ///< whether a link was followed on the way
  std::vector<uid_t> requiredOwners;  ///< owners the file itself must have (folders that held links)
};

/// Follows `name` relative to the directory `directoryFd` (AT_FDCWD: the
/// current directory), component by component. A link the rule refuses, a
/// loop, or a component that is no folder raises RunError naming `name`.
GuardedLocation locateGuarded(int directoryFd, const std::string& name);

/// Whether the link rule lets a file with this owner be used at `location`.
bool ownerAllowed(const GuardedLocation& location, uid_t owner);

/// The folder that holds the file `name` finally leads to, open for reading
/// its entries and syncing it, and that file's name in it (`leaf`).
int openFolderOf(int directoryFd, const std::string& name, std::string& leaf);

/// Opens `name` relative to the directory `directoryFd` by the link rule.
/// The descriptor is close-on-exec, never becomes a controlling terminal,
/// and refers to a plain file: anything else (a directory, a FIFO, a device)
/// is refused before a byte is read. Every failure raises RunError naming
/// `name`.
int guardedOpen(int directoryFd, const std::string& name, OpenMode access);

/// Creates `name` relative to `directoryFd` as a new file for writing by the
/// same rules: exclusively (a name that exists, a link included, is an
/// error), never through a link, mode 0600 until it is given another.
int guardedCreate(int directoryFd, const std::string& name);

}  // namespace zarn
