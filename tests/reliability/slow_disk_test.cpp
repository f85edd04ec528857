// A slow disk: zarn in a private tmux server under strace, which holds every
// fsync and fdatasync 3 s before the kernel sees it. A SIGTERM 0.2 s into
// each sync in turn (the marks', the temporary's, the folder's) must end the
// run within a second of that sync's return and start no later step; ZARN.IDX
// is old before the rename and new after it, the temporary is gone, and the
// terminal is given back. A sync in progress is the kernel's and is never
// cut short, so the run waits for it; it must not wait for anything more.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "reliability/board_state.h"
#include "support/board_fixture.h"
#include "support/required_tool.h"
#include "support/temp_dir.h"
#include "support/given_back.h"
#include "support/tmux_session.h"

namespace zarn::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 2000;
constexpr auto kSyncDelay = 3s;
constexpr auto kIntoTheSync = 200ms;
constexpr const char* kDelay = "delay_enter=3000000";

/// The file a sync works on, as the run's descriptor names it.
enum class Synced { Marks, Temporary, Folder, Other };

struct SyncCase {
  const char* name;
  long call;  // SYS_fdatasync or SYS_fsync
  Synced file;
  const char* traced;  // the call as strace names it
  bool savedBefore;    // the rename is made before this sync
};

void PrintTo(const SyncCase& c, std::ostream* out) { *out << c.name; }

/// What /proc shows of the run at one moment: the call it is in (or -1), and
/// that call's first argument.
struct InCall {
  bool alive = false;
  long call = -1;
  long firstArgument = -1;
};

InCall inCall(pid_t pid) {
  InCall now;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return now;
  const std::size_t end = line.rfind(')');
  if (end == std::string::npos || end + 2 >= line.size() || line[end + 2] == 'Z' || line[end + 2] == 'X') return now;
  now.alive = true;
  std::ifstream syscallFile("/proc/" + std::to_string(pid) + "/syscall");
  std::string argument;
  if (syscallFile >> now.call >> argument) now.firstArgument = std::strtol(argument.c_str(), nullptr, 16);
  else now.call = -1;
  return now;
}

Synced syncedBy(pid_t pid, long fd, const std::filesystem::path& board) {
  std::error_code error;
  const std::filesystem::path named =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
  if (error) return Synced::Other;
  if (named == board) return Synced::Folder;
  if (named.parent_path() == board && named.filename() == "MSGHDR.BBS") return Synced::Marks;
  if (named.parent_path() == board && named.extension() == ".tmp") return Synced::Temporary;
  return Synced::Other;
}

/// One line of strace's log (-ttt -T): when the call was entered, its name,
/// and how long it took, the injected delay included.
struct TracedCall {
  double entered = 0;
  std::string name;
  double took = 0;
  bool delayed = false;
};

struct Trace {
  std::vector<TracedCall> calls;
  std::optional<double> killedAt;  // "+++ killed by SIGTERM +++"
  std::optional<double> signalAt;  // the first "--- SIGTERM"
};

Trace readTrace(const std::string& path) {
  Trace trace;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string pid, time;
    if (!(words >> pid >> time)) continue;
    const double at = std::strtod(time.c_str(), nullptr);
    std::string rest;
    std::getline(words, rest);
    if (rest.find("+++ killed by SIGTERM") != std::string::npos) trace.killedAt = at;
    if (rest.find("--- SIGTERM") != std::string::npos && !trace.signalAt) trace.signalAt = at;  // the test's, not the raise again
    const std::size_t paren = rest.find('(');
    const std::size_t took = rest.rfind('<');
    if (paren == std::string::npos || took == std::string::npos || rest.find("+++") != std::string::npos) continue;
    TracedCall call;
    call.entered = at;
    call.name = rest.substr(rest.find_first_not_of(' '), paren - rest.find_first_not_of(' '));
    call.took = std::strtod(rest.c_str() + took + 1, nullptr);
    call.delayed = rest.find("(DELAYED)") != std::string::npos;
    trace.calls.push_back(call);
  }
  return trace;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class SlowDiskTest : public ::testing::TestWithParam<SyncCase> {
 protected:
  void SetUp() override {
    ZARN_REQUIRE_TOOL(TmuxSession::available(), "tmux");
    ZARN_REQUIRE_TOOL(std::system("strace -V > /dev/null 2>&1") == 0, "strace");
    // A container without the right to trace (seccomp, no CAP_SYS_PTRACE) cannot slow the syncs.
    ZARN_REQUIRE_TOOL(std::system("strace -o /dev/null true > /dev/null 2>&1") == 0, "permission to trace (ptrace)");
  }
};

TEST_P(SlowDiskTest, ASigtermInASlowSyncEndsTheRunAsTheSyncReturns) {
  const SyncCase& c = GetParam();
  TempDir boardDir;
  writeBoard(boardDir.path().string(), oneRecipientBoard(kMessages));
  const std::filesystem::path board = std::filesystem::canonical(boardDir.path());
  const DirectoryState before = readDirectoryState(board);

  TmuxSession session(80, 25);
  const std::string pidFile = (session.directory() / "pid").string();
  const std::string traceFile = (session.directory() / "trace").string();
  PaneRun run;
  run.directory = board;
  // The syncs slowed, and the steps of the save traced: the syncs, the
  // rename and the scan for stale temporaries.
  run.argv = {"strace", "-f", "-ttt", "-T", "-o", traceFile,
              "-e", "trace=fsync,fdatasync,rename,renameat,renameat2,getdents64",
              "-e", std::string("inject=fsync:") + kDelay, "-e", std::string("inject=fdatasync:") + kDelay,
              "--", "/bin/sh", "-c", "echo $$ > '" + pidFile + "'; exec \"$@\"", "sh", ZARN_BINARY, "a1"};
  run.afterCommand = kGivenBackProbe;  // what shows the terminal was given back
  run.timeout = 90s;
  ASSERT_TRUE(session.start(run));

  const auto started = Clock::now();
  const std::string pidLine = readWholeLine(pidFile, 20s);
  ASSERT_FALSE(pidLine.empty()) << session.errorOutput();
  const pid_t pid = std::stoi(pidLine);

  // The sync begins: the run waits in it (strace holds it at the entry).
  const auto inTarget = [&](const InCall& now) {
    return now.alive && now.call == c.call && syncedBy(pid, now.firstArgument, board) == c.file;
  };
  InCall now;
  do {
    now = inCall(pid);
    if (inTarget(now)) break;
    std::this_thread::sleep_for(1ms);
  } while (now.alive && Clock::now() - started < 60s);
  ASSERT_TRUE(inTarget(now)) << "the run never waited in the " << c.name << " (" << session.errorOutput() << ")";
  const auto entered = Clock::now();
  const long fd = now.firstArgument;

  std::this_thread::sleep_until(entered + kIntoTheSync);
  const auto sent = Clock::now();
  const double sentAt = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  while (inTarget(now = inCall(pid)) && now.firstArgument == fd) std::this_thread::sleep_for(1ms);
  const auto returned = Clock::now();
  while (inCall(pid).alive && Clock::now() - returned < 20s) std::this_thread::sleep_for(1ms);
  const auto ended = Clock::now();

  ASSERT_TRUE(session.waitForEnd());
  std::cout << c.name << ": SIGTERM " << seconds(sent - entered) << " s into the sync; the sync returned "
            << seconds(returned - entered) << " s after it began; the run ended " << seconds(ended - returned)
            << " s after the return\n";
  EXPECT_LT(ended - returned, 1s) << "the run ended " << seconds(ended - returned) << " s after the sync returned";

  // strace's own clock: the sync was the last step, and the end followed its return.
  const Trace trace = readTrace(traceFile);
  ASSERT_FALSE(trace.calls.empty()) << readFile(traceFile);
  const TracedCall& last = trace.calls.back();
  EXPECT_EQ(last.name, c.traced) << "a later step started: " << readFile(traceFile);
  // The delay held the sync, and the SIGTERM came before it returned (strace
  // stamps the return only after it), or the test shows nothing. strace's
  // -ttt is the wall clock.
  EXPECT_TRUE(last.delayed);
  EXPECT_GE(last.took, seconds(kSyncDelay) - 0.01);
  EXPECT_LT(sentAt, last.entered + last.took) << "the SIGTERM was sent after the sync returned";
  ASSERT_TRUE(trace.killedAt.has_value()) << readFile(traceFile);
  ASSERT_TRUE(trace.signalAt.has_value()) << readFile(traceFile);
  const double afterReturn = *trace.killedAt - (last.entered + last.took);
  std::cout << c.name << " (strace): " << last.name << " took " << last.took << " s; SIGTERM delivered "
            << *trace.signalAt - (last.entered + last.took) << " s and the run ended " << afterReturn
            << " s after its return\n";
  EXPECT_LT(afterReturn, 1.0);
  EXPECT_GE(*trace.signalAt, last.entered + last.took - 0.001);  // delivered as the sync returned

  EXPECT_EQ(session.exitStatus(), 128 + SIGTERM);
  expectTerminalGivenBack(session);

  // The marks are made before any sync; ZARN.IDX is old or new, never partial.
  const DirectoryState after = readDirectoryState(board);
  EXPECT_EQ(forbiddenChanges(before, after), "");
  EXPECT_TRUE(addedNames(before, after).empty()) << "left behind: " << addedNames(before, after).front();
  EXPECT_EQ(newlyMarked(before, after).size(), static_cast<std::size_t>(kMessages));
  EXPECT_EQ(after.at("ZARN.IDX"), c.savedBefore ? " " + std::to_string(kMessages) + " \r\n" : before.at("ZARN.IDX"));
}

INSTANTIATE_TEST_SUITE_P(
    Syncs, SlowDiskTest,
    ::testing::Values(SyncCase{"MarksSync", SYS_fdatasync, Synced::Marks, "fdatasync", false},
                      SyncCase{"TemporarySync", SYS_fsync, Synced::Temporary, "fsync", false},
                      SyncCase{"FolderSync", SYS_fsync, Synced::Folder, "fsync", true}),
    [](const ::testing::TestParamInfo<SyncCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarn::testing
