// A run started in the background of a terminal (a job of an interactive
// shell, not the foreground process group): it must not be stopped for
// touching the terminal, it marks the board as any run does, and all it
// writes is the plain text on its standard output (here the terminal).
#include <string>

#include <gtest/gtest.h>

#include "runs/run_support.h"
#include "support/required_tool.h"
#include "support/temp_dir.h"

namespace zarn::testing {
namespace {

TEST(BackgroundRunE2eTest, RunsToItsEndAndLeavesTheScreenAlone) {
  ZARN_REQUIRE_TOOL(TmuxSession::available(), "tmux");
  TempDir board;
  writeBoard(board.path().string(), typicalBoard());
  const DirectorySnapshot before = snapshot(board.path());

  TmuxSession session(80, 25);
  PaneRun run;
  // set -m: job control, so the job gets a process group of its own, as in
  // an interactive shell. A stopped job makes `wait` hang until the timeout.
  run.argv = {"/bin/sh", "-c", "set -m; \"$0\" a1 & wait $!", ZARN_BINARY};
  run.directory = board.path();
  run.startRow = 5;
  run.timeout = std::chrono::seconds(15);
  ASSERT_TRUE(session.run(run)) << "the background run did not end: stopped by the terminal?";
  EXPECT_EQ(session.exitStatus(), 0);
  // Nothing but the copy reaches the terminal.
  expectBannerCopy(withoutTtyCarriageReturns(session.rawOutput()), kTypicalFromLine3);

  const DirectorySnapshot after = snapshot(board.path());
  EXPECT_EQ(after.at("ZARN.IDX"), " 400 \r\n");
  EXPECT_NE(after.at("MSGHDR.BBS"), before.at("MSGHDR.BBS"));
}

}  // namespace
}  // namespace zarn::testing
