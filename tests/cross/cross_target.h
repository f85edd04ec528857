// The Linux cross builds the native build compares itself with: where each
// preset's tree is, and the emulator command its own tests run under (the
// build writes it into tests/cross/emulator).
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace zarn::testing {

struct CrossTarget {
  std::string name;  // the preset, and the build tree under the build root

  std::filesystem::path tree() const;
  std::filesystem::path zarn() const { return tree() / "zarn"; }
  /// The command prefix that runs one of this target's programs; empty when
  /// the build is missing or found no emulator.
  std::vector<std::string> emulator() const;
  /// Empty when the build and the emulator are there; else what is missing.
  std::string missing(const std::filesystem::path& program) const;
};

const std::vector<CrossTarget>& crossTargets();

inline void PrintTo(const CrossTarget& target, std::ostream* out) { *out << target.name; }

}  // namespace zarn::testing
