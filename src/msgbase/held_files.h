// The board files a run holds open, as they were when it opened them, and
// the check before the save that each name still leads to the file held and
// that none became shorter: else the base was rewritten under the run.
#pragma once

#include <string>
#include <vector>

#include "msgbase/file_system.h"

namespace zarn {

class HeldFiles {
 public:
  explicit HeldFiles(FileSystem& files) : files_(&files) {}

  /// `handle` was opened as `name` in the current folder.
  void note(const std::string& name, FileHandle handle);
  /// RunError when a noted name now leads to another file or to none, or a
  /// noted file is shorter than when it was noted.
  void checkUnchanged() const;

 private:
  struct Held {
    std::string name;
    FileHandle handle;
    FileStatus opened;
  };

  FileSystem* files_;
  std::vector<Held> held_;
};

}  // namespace zarn
