// ScratchDir: the one working directory of a fuzz process. Made once (on
// tmpfs when there is one, since a completed run fsyncs ZARN.IDX), emptied
// before every input, removed when the process ends normally.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zarn::fuzz {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  /// Removes everything in the directory.
  void empty() const;
  /// The names in the directory, sorted.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

}  // namespace zarn::fuzz
