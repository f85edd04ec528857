/*
 * Chooses where a fuzz process keeps its temporary directory, and clears and lists that directory
 * between runs.
 */
#include "scratch_dir.h"

#include <unistd.h>

#include <algorithm>

namespace zarn::fuzz {
namespace {

std::filesystem::path baseDirectory() {
  // Both rights are needed: write to create entries, search to reach them.
  if (access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

}  // namespace

ScratchDir::ScratchDir() : dir_(baseDirectory()) {}

void ScratchDir::empty() const {
  for (const auto& entry : std::filesystem::directory_iterator(path())) std::filesystem::remove_all(entry.path());
}

std::vector<std::string> ScratchDir::names() const {
  std::vector<std::string> result;
  for (const auto& entry : std::filesystem::directory_iterator(path())) result.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order.
  std::sort(result.begin(), result.end());
  return result;
}

}  // namespace zarn::fuzz
