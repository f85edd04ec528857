// ScratchDir: the one working directory of a fuzz process. Made once (on
// tmpfs when there is one, since a completed run fsyncs ZARN.IDX), emptied
// before every input, removed when the process ends normally.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zarn::fuzz {

class ScratchDir {
 public:
  ScratchDir();

  const std::filesystem::path& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }

  /// Removes everything in the directory.
  void empty() const;
  /// The names in the directory, sorted.
  std::vector<std::string> names() const;

 private:
  testing::TempDir dir_;
};

}  // namespace zarn::fuzz
