#include "console/terminal_probe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "base/signals.h"

namespace zarn {
namespace {

using Status = CursorReply::Status;

TEST(CursorReplyTest, AcceptsOnlyAWellFormedReport) {
  const struct {
    std::string bytes;
    Status status;
    int row, column;
    std::size_t length;
  } cases[] = {
      {"\033[12;40R", Status::Complete, 12, 40, 8},
      {"\033[1;1R", Status::Complete, 1, 1, 6},
      {"\033[9999;9999R", Status::Complete, 9999, 9999, 12},
      {"\033[007;03R", Status::Complete, 7, 3, 9},      // leading zeros are still the number
      {"\033[5;6Rrest", Status::Complete, 5, 6, 6},      // what follows is not part of it
      {"", Status::NotAReply, 0, 0, 0},                  // nothing has begun
      {"\033", Status::Incomplete, 0, 0, 0},             // partial reports
      {"\033[", Status::Incomplete, 0, 0, 0},
      {"\033[12", Status::Incomplete, 0, 0, 0},
      {"\033[12;", Status::Incomplete, 0, 0, 0},
      {"\033[12;4", Status::Incomplete, 0, 0, 0},
      {"\033[A", Status::NotAReply, 0, 0, 0},            // other escape sequences: an arrow key,
      {"\033[2~", Status::NotAReply, 0, 0, 0},           // Insert,
      {"\033OP", Status::NotAReply, 0, 0, 0},            // F1,
      {"\033[1;5A", Status::NotAReply, 0, 0, 0},         // Ctrl+Up, which has the same start
      {"\033[?1;2c", Status::NotAReply, 0, 0, 0},        // a device-attributes answer
      {"\033[12R", Status::NotAReply, 0, 0, 0},          // one number only
      {"\033[;5R", Status::NotAReply, 0, 0, 0},          // empty numbers
      {"\033[5;R", Status::NotAReply, 0, 0, 0},
      {"\033[0;5R", Status::NotAReply, 0, 0, 0},         // out of range
      {"\033[5;0R", Status::NotAReply, 0, 0, 0},
      {"\033[10000;1R", Status::NotAReply, 0, 0, 0},
      {"\033[1;99999999999999999999R", Status::NotAReply, 0, 0, 0},
      {"\033[-1;5R", Status::NotAReply, 0, 0, 0},
      {"\033[1;5r", Status::NotAReply, 0, 0, 0},
      {std::string("\033[1\0;5R", 7), Status::NotAReply, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const CursorReply reply = findCursorReply(c.bytes);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == Status::NotAReply) continue;
    EXPECT_EQ(reply.position, 0u);
    if (c.status != Status::Complete) continue;
    EXPECT_EQ(reply.row, c.row);
    EXPECT_EQ(reply.column, c.column);
    EXPECT_EQ(reply.length, c.length);
  }
}

TEST(CursorReplyTest, FindsTheReportAmongKeysTypedAroundIt) {
  const struct {
    std::string input;
    Status status;
    std::size_t position;
    int row;
  } cases[] = {
      {"ab\033[3;4Rcd", Status::Complete, 2, 3},
      {"x\033[1;1R", Status::Complete, 1, 1},        // a key first
      {"\033[A\033[7;1R", Status::Complete, 3, 7},   // an arrow key before it
      {"\033\033[7;1R", Status::Complete, 1, 7},     // a lone Escape key before it
      {"typed\033[2", Status::Incomplete, 5, 0},     // the report has begun to come
      {"typed ahead", Status::NotAReply, 0, 0},
      {"\033[A", Status::NotAReply, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    const CursorReply found = findCursorReply(c.input);
    EXPECT_EQ(found.status, c.status);
    if (c.status == Status::NotAReply) continue;
    EXPECT_EQ(found.position, c.position);
    if (c.status == Status::Complete) {
      EXPECT_EQ(found.row, c.row);
    }
  }
}

/// The late answer's read at the end of a run, with an answer that never
/// comes: a signal cuts the read short, however far off its deadline.
TEST(LateReplyTest, ASignalCutsTheReadShort) {
  const struct {
    const char* what;
    int signalAtMs;  // -1: none
    int deadlineMs;
    int atLeastMs;  // how long the read must take, and at most
    int atMostMs;
  } cases[] = {
      {"no signal: the read waits until its deadline", -1, 400, 400, 2000},
      {"an end already noted: no wait at all", 0, 3000, 0, 100},
      {"an end 150 ms into the wait", 150, 3000, 150, 700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int report[2];
    int terminal[2];  // stands for the terminal's input: nothing ever comes
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe2(terminal, O_NONBLOCK), 0);  // as the terminal is opened
    const pid_t child = fork();
    if (child == 0) {
      const signals::Caught caught;
      if (c.signalAtMs == 0) raise(SIGTERM);
      // The clock starts before the signaller exists: however late it gets
      // the CPU, its signal comes at least signalAtMs after the start.
      const Deadline start = Deadline::clock::now();
      if (c.signalAtMs > 0 && fork() == 0) {
        usleep(static_cast<useconds_t>(c.signalAtMs) * 1000);
        kill(getppid(), SIGTERM);
        _exit(0);
      }
      LateReply late{true, start + std::chrono::milliseconds(c.deadlineMs), ""};
      readOffLateReply(terminal[0], late);
      const long long took =
          std::chrono::duration_cast<std::chrono::milliseconds>(Deadline::clock::now() - start).count();
      [[maybe_unused]] const ssize_t n = write(report[1], &took, sizeof took);
      _exit(0);  // the end noted is not acted on here
    }
    close(report[1]);
    long long took = -1;
    EXPECT_EQ(read(report[0], &took, sizeof took), static_cast<ssize_t>(sizeof took));
    close(report[0]);
    close(terminal[0]);
    close(terminal[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_GE(took, c.atLeastMs);
    EXPECT_LE(took, c.atMostMs);
  }
}

}  // namespace
}  // namespace zarn
