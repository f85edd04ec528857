/*
 * Finds what a cross build left under the build root: emulator() reads the command prefix from the
 * tree, and missing() turns an absent program or emulator into a text that also tells how to build
 * it.
 */
#include "cross/cross_target.h"

#include <fstream>

namespace zarn::testing {

std::filesystem::path CrossTarget::tree() const { return std::filesystem::path(ZARN_CROSS_BUILD_ROOT) / name; }

std::vector<std::string> CrossTarget::emulator() const {
  std::vector<std::string> words;
  // A file that cannot be opened gives no lines and so an empty command, which missing() reports.
  // Each line is one word, blanks included.
  std::ifstream file(tree() / "tests/cross/emulator");
  for (std::string word; std::getline(file, word);)
    if (!word.empty()) words.push_back(word);
  return words;
}

std::string CrossTarget::missing(const std::filesystem::path& program) const {
  const std::string build = "(cmake --workflow --preset " + name + ")";
  if (!std::filesystem::exists(program)) return "no " + program.string() + " " + build;
  const std::vector<std::string> command = emulator();
  if (command.empty() || !std::filesystem::exists(command.front()))
    return "no emulator for " + name + ": qemu-user-static was missing when " + tree().string() +
           " was configured " + build;
  return "";
}

const std::vector<CrossTarget>& crossTargets() {
  static const std::vector<CrossTarget> targets = {{"arm64"}, {"armhf"}, {"s390x"}};  // s390x: big-endian
  return targets;
}

}  // namespace zarn::testing
