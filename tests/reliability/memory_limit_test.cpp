// A memory limit in a real terminal: zarn under `prlimit --as`, in a private
// tmux server. The board list is held as the set of boards it names, so a
// ZARN.DAT of ten million items takes no more room than one of two, and the
// run completes under a limit an ordinary board needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "reliability/board_state.h"
#include "support/board_fixture.h"
#include "support/required_tool.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace zarn::testing {
namespace {

constexpr const char* kAddressSpace = "--as=33554432";  // 32 MB
constexpr std::string_view kTrapMessage = "ZARN: Can't find essential file!";

TestBoard ordinaryBoard() {
  TestBoard board;
  board.users = {{.name = "Ann Lee", .flags = {0x01, 0, 0, 0}}, {.name = "Bo Smith"}};
  for (int i = 0; i < 40; ++i)
    board.messages.push_back({.number = static_cast<std::int16_t>(1 + i), .board = static_cast<std::uint8_t>(1 + i % 3),
                              .recipient = i % 2 ? "Ann Lee" : "Bo Smith"});
  board.highest = 40;
  board.areas = "1,2";
  return board;
}

bool screenShows(const TmuxSession& session, std::string_view text) {
  const std::vector<std::string> rows = session.screenRows();
  return std::any_of(rows.begin(), rows.end(), [&](const std::string& row) { return row.find(text) != row.npos; });
}

class MemoryLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZARN_REQUIRE_TOOL(TmuxSession::available(), "tmux");
    ZARN_REQUIRE_TOOL(std::system("prlimit --version > /dev/null 2>&1") == 0, "prlimit (util-linux)");
    writeBoard(board_.path().string(), ordinaryBoard());
  }

  /// zarn a1 under the limit in an 80x25 pane; false when it did not end.
  bool runUnderLimit(TmuxSession& session) {
    before_ = readDirectoryState(board_.path());
    PaneRun run;
    run.argv = {"prlimit", kAddressSpace, "--", ZARN_BINARY, "a1"};
    run.directory = board_.path();
    run.timeout = std::chrono::seconds(120);
    const bool ended = session.run(run);
    after_ = readDirectoryState(board_.path());
    return ended;
  }

  TempDir board_;
  DirectoryState before_;
  DirectoryState after_;
};

TEST_F(MemoryLimitTest, OrdinaryBoardCompletesUnderTheLimit) {
  TmuxSession session(80, 25);
  ASSERT_TRUE(runUnderLimit(session)) << session.errorOutput();
  EXPECT_EQ(session.exitStatus(), 0) << session.errorOutput();
  EXPECT_TRUE(screenShows(session, "Finished - 14 messages set to received.")) << session.errorOutput();
  EXPECT_EQ(countBells(session.rawOutput()), 0);
}

TEST_F(MemoryLimitTest, AreaListOfTenMillionItemsCompletesUnderTheLimit) {
  std::string areas;
  areas.reserve(20'000'000);
  for (int i = 0; i < 10'000'000; ++i) areas += "1,";
  writeFile(board_.file("ZARN.DAT"), areas);
  TmuxSession session(80, 25);
  ASSERT_TRUE(runUnderLimit(session)) << session.errorOutput();
  EXPECT_EQ(session.exitStatus(), 0) << session.errorOutput();
  EXPECT_FALSE(screenShows(session, kTrapMessage));
  // Board 1 only: Ann Lee's messages 4, 10, ..., 40.
  EXPECT_TRUE(screenShows(session, "Finished - 7 messages set to received.")) << session.errorOutput();
  EXPECT_EQ(countBells(session.rawOutput()), 0);
}

}  // namespace
}  // namespace zarn::testing
