// Test support: a fresh temporary directory per test, removed afterwards,
// and small helpers to read and write whole files in it.
#pragma once

#include <chrono>

#include <filesystem>
#include <string>
#include <string_view>

namespace zarn::testing {

class TempDir {
 public:
  /// A new directory in the system's temporary directory, or in `base`.
  TempDir();
  explicit TempDir(const std::filesystem::path& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

/// Runs the current test's code with the working directory set to a
/// directory, restoring the old one on destruction.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::filesystem::path& dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::filesystem::path old_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view bytes);
/// The file's text once it holds a whole line: a shell's `echo $$ > file`
/// makes the file before it writes the number. Empty if `limit` goes by first.
std::string readWholeLine(const std::string& path, std::chrono::milliseconds limit);

}  // namespace zarn::testing
