// The Linux cross builds the native build compares itself with: where each
// preset's tree is, and the qemu user-mode emulator that runs its programs.
// Outside CI a missing build or emulator skips a test; with CI=true it fails.
#pragma once

#include "support/required_tool.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace zarn::testing {

struct CrossTarget {
  std::string name;     // the preset, and the build tree under the build root
  std::string triplet;  // the cross compiler's, and the root qemu's loader uses
  std::string qemu;     // the emulator's program name

  std::filesystem::path tree() const;
  std::filesystem::path zarn() const { return tree() / "zarn"; }
  /// The command prefix that runs one of this target's programs.
  std::vector<std::string> emulator() const;
  /// Empty when the build and the emulator are there; else what is missing.
  std::string missing(const std::filesystem::path& program) const;
};

const std::vector<CrossTarget>& crossTargets();

/// A program on PATH, or an empty path.
std::filesystem::path onPath(const std::string& name);


inline void PrintTo(const CrossTarget& target, std::ostream* out) { *out << target.name; }

}  // namespace zarn::testing

// In a fixture's SetUp: what is missing fails the test under CI=true and skips it elsewhere.
#define ZARN_REQUIRE_PRESENT(missing)                                       \
  do {                                                                      \
    if (const std::string zarnMissing = (missing); !zarnMissing.empty()) {  \
      ZARN_REQUIRE_TOOL(false, zarnMissing);                                \
    }                                                                       \
  } while (false)
