#include "cross/cross_target.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace zarn::testing {

std::filesystem::path CrossTarget::tree() const { return std::filesystem::path(ZARN_CROSS_BUILD_ROOT) / name; }

std::vector<std::string> CrossTarget::emulator() const {
  return {onPath(qemu).string(), "-L", "/usr/" + triplet};
}

std::string CrossTarget::missing(const std::filesystem::path& program) const {
  if (onPath(qemu).empty()) return qemu + " is not installed (scripts/install-deps test)";
  if (!std::filesystem::exists(program))
    return "no " + program.string() + " (cmake --workflow --preset " + name + ")";
  return "";
}

const std::vector<CrossTarget>& crossTargets() {
  static const std::vector<CrossTarget> targets = {
      {"arm64", "aarch64-linux-gnu", "qemu-aarch64-static"},
      {"armhf", "arm-linux-gnueabihf", "qemu-arm-static"},
      {"s390x", "s390x-linux-gnu", "qemu-s390x-static"},  // big-endian
  };
  return targets;
}

std::filesystem::path onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return {};
}

}  // namespace zarn::testing
