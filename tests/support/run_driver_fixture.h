// Test support for whole runs through the driver in a temporary board
// directory, seen through the screen model.
#pragma once

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run_driver.h"
#include "support/command_line_of.h"
#include "support/file_system_fake.h"
#include "support/board_fixture.h"
#include "support/null_display.h"
#include "support/screen_text.h"
#include "support/temp_dir.h"

namespace zarn {

/// A whole run on in-memory files, with no screen: its status and the lines
/// it gave for standard error.
struct FakeRun {
  int status = 0;
  std::vector<std::string> reasons;
};

inline FakeRun runOnFakeFiles(FakeFileSystem& files, std::string_view commandLine) {
  FakeRun result;
  Console console(std::make_unique<NullDisplay>(), [](auto) {});
  RunDriver driver(console, files, [&](std::string_view line) { result.reasons.emplace_back(line); });
  result.status = driver.run(commandLineOf(commandLine));
  return result;
}

/// Whole runs in a temporary board directory, seen through the screen model.
class RunDriverTest : public ::testing::Test {
 public:
  static testing::TestBoard typicalBoard() {
    testing::TestBoard board;
    board.users = {{"Sysop One", {1, 0, 0, 0}}, {"Plain User", {0, 0, 0, 0}}, {"sysop two", {3, 0, 0, 0}},
                   {"Sysop Three", {0xFF, 0, 0, 0}}};
    board.messages = {{340, 1, "Sysop One"}, {345, 1, "Sysop Two"}, {346, 2, "sysop three"},
                      {347, 5, "Sysop One"}, {348, 1, "Plain User"}, {400, 2, "SYSOP ONE"}};
    board.highest = 400;
    board.areas = "1,2\r\n";
    board.progress = " 345 \r\n";
    return board;
  }

 protected:
  int run(std::string_view commandLine) {
    testing::ScopedChdir here(dir_.path());
    RunDriver driver(console_, systemFileSystem(), [this](std::string_view line) { reasons_.emplace_back(line); });
    return driver.run(commandLineOf(commandLine));
  }
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> all;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      all[entry.path().filename().string()] =
          entry.is_directory() ? std::string("(folder)") : testing::readFile(entry.path().string());
    return all;
  }
  std::string line(int n) const { return console_.line(n); }
  void expectCursor(int line, int column) const {
    EXPECT_EQ(console_.cursor().line, line);
    EXPECT_EQ(console_.cursor().column, column);
  }

  testing::TempDir dir_;
  /// When each wait for the beep would have ended: the runs wait for nothing.
  std::vector<std::chrono::steady_clock::time_point> toneEnds_;
  testing::ShownConsole console_{[this](std::chrono::steady_clock::time_point toneEnd) { toneEnds_.push_back(toneEnd); }};
  std::vector<std::string> reasons_;  // every line the runs gave for standard error
};

}  // namespace zarn
