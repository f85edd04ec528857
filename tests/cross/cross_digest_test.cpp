// Whole runs on thousands of random boards and on the sample board, in
// process: this build's whole_run_digest and the cross build's under qemu
// each run every board on a copy of their own. The digests (the exit status,
// every change shown on the screen, the final screen and cursor) and every
// board file afterwards must be the same byte for byte.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cross/cross_target.h"
#include "cross/random_board.h"
#include "support/required_tool.h"
#include "support/shell_quote.h"
#include "support/temp_dir.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRandomBoards = 3000;
const fs::path kNativeDigest = ZARN_NATIVE_DIGEST;
const fs::path kSampleBoard = ZARN_SAMPLE_BOARD;

/// Thousands of runs sync their files: on tmpfs where there is one, that costs nothing.
fs::path scratchBase() { return access("/dev/shm", W_OK | X_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path(); }

/// The digest text split at each board's "== " line, by board name.
std::map<std::string, std::string> byBoard(const std::string& digests) {
  std::map<std::string, std::string> boards;
  std::size_t start = 0;
  while (start < digests.size()) {
    std::size_t next = digests.find("\n== ", start);
    next = next == std::string::npos ? digests.size() : next + 1;
    const std::string block = digests.substr(start, next - start);
    boards[block.substr(3, block.find(' ', 3) - 3)] = block;
    start = next;
  }
  return boards;
}

class CrossDigestTest : public ::testing::TestWithParam<CrossTarget> {
 protected:
  void SetUp() override {
    const std::string missing = GetParam().missing(digestProgram());
    ZARN_REQUIRE_TOOL(missing.empty(), missing);
  }

  fs::path digestProgram() const { return GetParam().tree() / "tests/cross/whole_run_digest"; }

  /// Runs a digest program on the boards under `root` (the list names them
  /// relative to it); returns its standard output, the error output aside.
  std::string digest(const std::vector<std::string>& prefix, const fs::path& root, const std::string& list) {
    writeFile((root / "LIST").string(), list);
    std::string command;
    for (const std::string& word : prefix) command += shellQuote(word) + " ";
    command += "< LIST > DIGEST 2> ERRORS";
    command = "cd " + shellQuote(root.string()) + " && " + command;
    EXPECT_EQ(std::system(command.c_str()), 0) << command << ": " << readFile((root / "ERRORS").string());
    return readFile((root / "DIGEST").string());
  }

  TempDir scratch_{scratchBase()};
};

TEST_P(CrossDigestTest, SameRunsOnRandomBoardsAndTheSampleBoard) {
  const fs::path nativeRoot = scratch_.path() / "native";
  const fs::path crossRoot = scratch_.path() / GetParam().name;
  std::string list;
  std::vector<std::string> names;
  for (const fs::path& root : {nativeRoot, crossRoot}) fs::create_directories(root);

  // The sample board with each kind of command line, then the random ones.
  const std::vector<std::string> sampleLines = {"a1", "b5", "A2", "", "a9", "  c8", "a1 "};
  for (std::size_t i = 0; i < sampleLines.size(); ++i) {
    const std::string name = "sample" + std::to_string(i);
    for (const fs::path& root : {nativeRoot, crossRoot}) fs::copy(kSampleBoard, root / name, fs::copy_options::recursive);
    list += name + "\t" + sampleLines[i] + "\n";
    names.push_back(name);
  }
  for (std::uint32_t seed = 1; seed <= kRandomBoards; ++seed) {
    const RandomBoard board = randomBoard(seed);
    const std::string name = "random" + std::to_string(seed);
    for (const fs::path& root : {nativeRoot, crossRoot}) {
      fs::create_directory(root / name);
      writeRandomBoard((root / name).string(), board);
    }
    list += name + "\t" + board.commandLine + "\n";
    names.push_back(name);
  }

  const auto native = byBoard(digest({kNativeDigest.string()}, nativeRoot, list));
  std::vector<std::string> crossCommand = GetParam().emulator();
  crossCommand.push_back(digestProgram().string());
  const auto cross = byBoard(digest(crossCommand, crossRoot, list));
  EXPECT_EQ(readFile((crossRoot / "ERRORS").string()), readFile((nativeRoot / "ERRORS").string()));

  int differences = 0, marked = 0, trapped = 0;
  for (const std::string& name : names) {
    bool same = native.count(name) == 1 && cross.count(name) == 1 && native.at(name) == cross.at(name);
    if (!same && differences < 3)
      ADD_FAILURE() << name << " shows differently.\nnative:\n"
                    << (native.count(name) ? native.at(name) : "(none)") << "\n" << GetParam().name << ":\n"
                    << (cross.count(name) ? cross.at(name) : "(none)");
    for (const auto& entry : fs::directory_iterator(nativeRoot / name)) {
      const fs::path other = crossRoot / name / entry.path().filename();
      if (!fs::exists(other) || readFile(other.string()) != readFile(entry.path().string())) {
        if (same && differences < 3) ADD_FAILURE() << name << ": " << entry.path().filename() << " differs";
        same = false;
      }
    }
    if (std::distance(fs::directory_iterator(crossRoot / name), {}) != std::distance(fs::directory_iterator(nativeRoot / name), {})) {
      if (same && differences < 3) ADD_FAILURE() << name << ": other files in the directory";
      same = false;
    }
    if (!same) ++differences;
    if (native.count(name) == 1) {
      marked += native.at(name).find("Finished -") != std::string::npos;
      trapped += native.at(name).find("Can't find essential file!") != std::string::npos;
    }
  }
  std::cout << GetParam().name << ": " << names.size() << " boards compared, " << differences << " differences ("
            << marked << " runs to the end of the pass, " << trapped << " ended in the error trap)\n";
  RecordProperty("boards", static_cast<int>(names.size()));
  RecordProperty("differences", differences);
  EXPECT_EQ(differences, 0);
  EXPECT_EQ(native.size(), names.size());
  // Boards of every kind: a share of complete passes and of error-trap ends.
  EXPECT_GT(marked, static_cast<int>(names.size()) / 4);
  EXPECT_GT(trapped, 20);
}

INSTANTIATE_TEST_SUITE_P(Cross, CrossDigestTest, ::testing::ValuesIn(crossTargets()),
                         [](const ::testing::TestParamInfo<CrossTarget>& info) { return info.param.name; });

}  // namespace
}  // namespace zarn::testing
