// The copy on standard output as a stream: a long run gives every marked
// number in order (a pass of more than 32,767 marks too), each line reaches
// the file while the run is still going, and a reader that goes away
// changes neither the outcome nor the board.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runs/run_support.h"
#include "support/temp_dir.h"
#include "support/test_wrapper.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// The screen of oneRecipientBoard(count) from line 3 on, with the user
/// flagged `copies` times over: each number as many times, five a row.
std::vector<std::string> longRunLines(int count, int copies = 1) {
  std::vector<std::string> lines = {"Reading in user names... " + std::to_string(copies) + " people have A1 set",
                                    "Setting received bits..."};
  std::vector<int> row;
  for (int n = 1; n <= count; ++n) {
    for (int copy = 0; copy < copies; ++copy) {
      row.push_back(n);
      if (row.size() == 5) {
        lines.push_back(zoneRow(row));
        row.clear();
      }
    }
  }
  if (row.empty()) {
    lines.push_back("");  // the fifth zone move has ended the line already
  } else {
    lines.push_back(zoneRow(row));
  }
  lines.push_back("Finished - " + std::to_string(count * copies) + " messages set to received.");
  return lines;
}

constexpr int kLongRun = 3001;

TEST(CopyStreamE2eTest, LongRunWithoutATerminalGivesEveryNumberInOrder) {
  TempDir dir;
  writeBoard(dir.path().string(), oneRecipientBoard(kLongRun));
  const DetachedRun run = runCapturing(dir.path(), {"a1"});
  EXPECT_EQ(run.status, 0);
  expectBannerCopy(run.out, longRunLines(kLongRun));
  EXPECT_EQ(run.err, "");
}

TEST(CopyStreamE2eTest, LongRunInATerminalCopiesWhatScrolledAway) {
  ZARN_REQUIRE_TOOL(TmuxSession::available(), "tmux");
  TempDir dir;
  TempDir elsewhere;
  writeBoard(dir.path().string(), oneRecipientBoard(kLongRun));
  const TerminalRun run = runInTerminal(dir.path(), {"a1"}, 1, 1, elsewhere.file("copy.txt"));
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0);
  const std::string copy = readFile(elsewhere.file("copy.txt"));
  expectBannerCopy(copy, longRunLines(kLongRun));
  // The screen shows the copy's last 23 lines above the cursor's empty line.
  const std::vector<std::string> lines = copyLines(copy);
  ASSERT_GT(lines.size(), 23u);
  std::vector<std::string> expected(lines.end() - 23, lines.end());
  expected.push_back("");
  EXPECT_EQ(std::vector<std::string>(run.rows.begin(), run.rows.begin() + 24), expected);
}

TEST(CopyStreamE2eTest, APassOfMoreThan32767MarksCountsEveryOne) {
  // Two users whose names upper-case alike carry the flag: each of 20,000
  // messages is marked, printed and counted once for each of them.
  constexpr int kMessages = 20000;
  TestBoard board = oneRecipientBoard(kMessages);
  board.users.push_back({"SYSOP", {0x01, 0, 0, 0}});
  TempDir dir;
  writeBoard(dir.path().string(), board);
  DirectorySnapshot expected = snapshot(dir.path());
  std::vector<int> records(kMessages);
  std::iota(records.begin(), records.end(), 1);
  expected["MSGHDR.BBS"] = withReceivedBits(expected["MSGHDR.BBS"], records);
  expected["ZARN.IDX"] = " 20000 \r\n";

  const DetachedRun run = runCapturing(dir.path(), {"a1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const DirectorySnapshot after = snapshot(dir.path());
  for (const auto& [name, bytes] : expected) {
    EXPECT_TRUE(after.contains(name) && after.at(name) == bytes) << name << " is not as a complete run leaves it";
  }
  EXPECT_EQ(after.size(), expected.size()) << "files added or removed";
  const std::vector<std::string> lines = copyLines(run.out);
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(lines.back(), "Finished - 40000 messages set to received.");
  expectBannerCopy(run.out, longRunLines(kMessages, 2));

  // The screen's last line of text says the same.
  ZARN_REQUIRE_TOOL(TmuxSession::available(), "tmux");
  TempDir again;
  writeBoard(again.path().string(), board);
  const TerminalRun onScreen = runInTerminal(again.path(), {"a1"}, 1, 1);
  ASSERT_TRUE(onScreen.ended);
  EXPECT_EQ(onScreen.status, 0);
  EXPECT_EQ(onScreen.rows[22], "Finished - 40000 messages set to received.");
  EXPECT_EQ(onScreen.rows[23], "");
}

/// zarn a1 in `dir` on a terminal of the test's own, which the test does not
/// read until it says so: once the terminal's buffer is full, the run waits
/// in its next write to the screen, in the middle of the pass.
class HeldTerminalRun {
 public:
  HeldTerminalRun(const fs::path& dir, const std::string& copyFile) {
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    const std::vector<std::string> argv = underTestWrapper({ZARN_BINARY, "a1"});
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      const int out = open(copyFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(out, 1);
      dup2(null, 2);
      close(master_);
      if (chdir(dir.c_str()) != 0) _exit(126);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      setenv("TERM", "xterm", 1);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(slave);
  }
  ~HeldTerminalRun() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
  }
  HeldTerminalRun(const HeldTerminalRun&) = delete;
  HeldTerminalRun& operator=(const HeldTerminalRun&) = delete;

  bool running() {
    if (exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    exited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  /// Reads the terminal until the run ends; its exit status.
  int drain(std::chrono::seconds timeout) {
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    const auto deadline = Clock::now() + timeout;
    char bytes[4096];
    while (running() && Clock::now() < deadline) {
      if (read(master_, bytes, sizeof bytes) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return running() ? -1 : status_;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

TEST(CopyStreamE2eTest, EachLineIsInTheFileWhileTheRunGoesOn) {
  constexpr int kMarks = 12000;  // far more screen output than a terminal holds unread
  TempDir dir;
  TempDir elsewhere;
  writeBoard(dir.path().string(), oneRecipientBoard(kMarks));
  const std::string copyFile = elsewhere.file("copy.txt");
  std::string expected;
  {
    TempDir reference;
    writeBoard(reference.path().string(), oneRecipientBoard(kMarks));
    expected = runCapturing(reference.path(), {"a1"}).out;
  }

  HeldTerminalRun run(dir.path(), copyFile);
  // Wait until the copy has begun and then stops growing: the run is held
  // in a screen write. (Slower under a test wrapper such as valgrind.)
  const auto settled = testWrapperSet() ? std::chrono::milliseconds(3000) : std::chrono::milliseconds(500);
  std::uintmax_t size = 0;
  auto still = Clock::now();
  const auto deadline = Clock::now() + allowForWrapper(std::chrono::seconds(20));
  while (Clock::now() < deadline && (size == 0 || Clock::now() - still < settled)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uintmax_t now = fs::exists(copyFile) ? fs::file_size(copyFile) : 0;
    if (now != size) {
      size = now;
      still = Clock::now();
    }
  }
  ASSERT_TRUE(run.running()) << "the run ended without waiting for its terminal";
  const std::string held = readFile(copyFile);
  ASSERT_FALSE(held.empty());
  EXPECT_TRUE(held.ends_with("\n")) << "a line went out in part";
  EXPECT_LT(held.size(), expected.size());
  EXPECT_EQ(expected.substr(0, held.size()), held);
  EXPECT_GT(copyLines(held).size(), 5u) << "not even into the pass";

  EXPECT_EQ(run.drain(allowForWrapper(std::chrono::seconds(30))), 0);
  EXPECT_EQ(readFile(copyFile), expected);
}

/// zarn a1 in `dir` with standard output a pipe whose reading end is closed
/// before the run starts; the exit status.
int runIntoClosedPipe(const fs::path& dir, const std::string& errorFile) {
  int ends[2];
  if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
  close(ends[0]);
  const int status = runWithStandardOutput(dir, {"a1"}, ends[1], errorFile);
  close(ends[1]);
  return status;
}

TEST(CopyStreamE2eTest, AReaderThatGoesAwayChangesNothing) {
  TempDir reference;
  writeBoard(reference.path().string(), oneRecipientBoard(kLongRun));
  ASSERT_EQ(runCapturing(reference.path(), {"a1"}).status, 0);
  const DirectorySnapshot complete = snapshot(reference.path());

  {
    SCOPED_TRACE("pipe closed before the run");
    TempDir dir;
    TempDir elsewhere;
    writeBoard(dir.path().string(), oneRecipientBoard(kLongRun));
    EXPECT_EQ(runIntoClosedPipe(dir.path(), elsewhere.file("err")), 0);
    EXPECT_EQ(readFile(elsewhere.file("err")), "");
    EXPECT_TRUE(snapshot(dir.path()) == complete) << "the board differs from that of a complete run";
  }
  {
    SCOPED_TRACE("zarn a1 | head -1");
    TempDir dir;
    TempDir elsewhere;
    writeBoard(dir.path().string(), oneRecipientBoard(kLongRun));
    const std::string script = "{ \"$@\"; echo $? > '" + elsewhere.file("status") + "'; } | head -1 > '" +
                               elsewhere.file("head") + "'";
    const DetachedRun run = runCapturing(dir.path(), {"a1"}, {"/bin/sh", "-c", script, "sh"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readFile(elsewhere.file("status")), "0\n");
    EXPECT_TRUE(readFile(elsewhere.file("head")).starts_with("ZARN v1.01 by Corwin Hale")) << readFile(elsewhere.file("head"));
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(snapshot(dir.path()) == complete) << "the board differs from that of a complete run";
  }
}

}  // namespace
}  // namespace zarn::testing
