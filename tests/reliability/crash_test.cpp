// A run killed with SIGKILL at hundreds of points, each followed by a complete
// run: nothing may be lost, and the board must end up byte for byte where one
// uninterrupted run takes it.
//
// The kill points are system calls: the run is traced with ptrace and killed
// on entering its N-th call, so exactly the calls before it have happened.
// That is deterministic, needs no delays and no help from the program, sees
// the calls the C library makes on its own (the directory scan, the rename),
// and works the same for the sanitizer build, where a preload shim would
// fight the sanitizer's own interceptors.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <set>

#include "reliability/board_state.h"
#include "reliability/child_process.h"
#include "support/board_fixture.h"
#include "support/required_tool.h"
#include "support/temp_dir.h"
#include "support/test_wrapper.h"

namespace zarn::testing {
namespace {

constexpr int kUsers = 3000;
constexpr int kMessages = 6000;

/// 3000 users, every tenth carrying A1; 6000 messages in 12 boards, two in five
/// to a flagged user (in changing case), one in seventeen already received;
/// the previous run stopped at message 1200.
TestBoard largeBoard() {
  TestBoard board;
  for (int i = 0; i < kUsers; ++i) {
    TestUser user{.name = "User " + std::to_string(i)};
    if (i % 10 == 0) user.flags[0] = 0x01;
    if (i % 7 == 0) user.flags[0] |= 0x02;  // other flags do not count
    board.users.push_back(user);
  }
  for (int i = 1; i <= kMessages; ++i) {
    TestMessage message;
    message.number = static_cast<std::int16_t>(i);
    message.board = static_cast<std::uint8_t>(1 + i % 12);
    const int user = i % 5 < 2 ? (i / 5 % (kUsers / 10)) * 10 : (i * 7) % kUsers;
    message.recipient = (i % 2 ? "USER " : "user ") + std::to_string(user);
    message.attribute = static_cast<std::uint8_t>((i % 17 == 0 ? 0x10 : 0) | (i % 3 == 0 ? 0x01 : 0));
    board.messages.push_back(message);
  }
  board.highest = kMessages;
  board.areas = "1,3,5,7\r\n9\r\n";
  board.progress = " 1200 \r\n";
  return board;
}

std::size_t firstIndex(const std::vector<SyscallEntry>& calls, std::size_t from, auto predicate) {
  for (std::size_t i = from; i < calls.size(); ++i)
    if (predicate(calls[i])) return i;
  return calls.size();
}

/// Kill points (call numbers from 1 at ZARN's first open, of ZARN.DAT): every
/// call of the start-up, of the preparation of the save, and of the closing
/// and the save, eight marks (each on its write and on the call before it,
/// the fresh read of the byte), the first and last read of each board file
/// before the save, the rest spread evenly over the user scan and the marking pass.
std::vector<std::size_t> killPoints(const std::vector<SyscallEntry>& calls, std::size_t total) {
  const std::size_t pass = firstIndex(calls, 0, [](const SyscallEntry& c) {
    return c.number == SYS_pread64 && c.fdPath == "MSGHDR.BBS";
  });
  // The end of the pass: the sync of the marks, or the first close after it.
  const std::size_t closing = firstIndex(calls, pass, [](const SyscallEntry& c) {
    return ((c.number == SYS_fdatasync || c.number == SYS_fsync) && c.fdPath == "MSGHDR.BBS") ||
           (c.number == SYS_close && c.fdPath == "USERS.BBS");
  });
  EXPECT_LT(closing, calls.size()) << "landmarks not found in the trace";
  std::set<std::size_t> points;
  const std::size_t startUpEnd = std::min<std::size_t>(30, pass);
  for (std::size_t i = 0; i < startUpEnd; ++i) points.insert(i + 1);
  // The save is prepared right before the pass: the folder of ZARN.IDX is
  // opened, the temporary made and locked.
  std::size_t prepare = pass;
  while (prepare > startUpEnd && !(calls[prepare].number == SYS_openat && calls[prepare].path == ".")) --prepare;
  EXPECT_GT(prepare, startUpEnd) << "the preparation of the save not found in the trace";
  for (std::size_t i = prepare; i < pass; ++i) points.insert(i + 1);
  for (std::size_t i = closing; i < calls.size(); ++i) points.insert(i + 1);
  // Around the marks: their writes, or where they go through a mapping,
  // the windows mapped (the marks themselves make no call).
  std::vector<std::size_t> marks;
  for (std::size_t i = pass; i < closing; ++i)
    if ((calls[i].number == SYS_pwrite64 || calls[i].number == SYS_mmap) && calls[i].fdPath == "MSGHDR.BBS")
      marks.push_back(i);
  for (std::size_t k = 0; k < 8 && !marks.empty(); ++k) {
    const std::size_t write = marks[k * (marks.size() - 1) / 7];
    points.insert(write + 1);
    points.insert(write);
  }
  // The first and last read of the user scan, the resume search and the
  // pass, however few points are left for the spread: read ahead in blocks,
  // a file may be read only once or twice.
  for (const char* file : {"USERS.BBS", "MSGIDX.BBS", "MSGHDR.BBS"}) {
    std::vector<std::size_t> scan;
    for (std::size_t i = startUpEnd; i < closing; ++i)
      if (calls[i].number == SYS_pread64 && calls[i].fdPath == file) scan.push_back(i);
    if (!scan.empty()) {
      points.insert(scan.front() + 1);
      points.insert(scan.back() + 1);
    }
  }
  // The rest spread evenly over the scan and the pass; spread points that
  // fall on ones already chosen are made up by the first calls not chosen.
  // At least a few dozen, even when the fixed points alone reach the total.
  const std::size_t spread = std::max<std::size_t>(total > points.size() ? total - points.size() : 0, 32);
  for (std::size_t k = 0; k < spread; ++k) points.insert(startUpEnd + 1 + k * (closing - startUpEnd) / spread);
  for (std::size_t i = startUpEnd + 1; points.size() < total && i <= calls.size(); ++i) points.insert(i);
  return {points.begin(), points.end()};
}

std::string syscallName(std::uint64_t number) {
  static const std::map<std::uint64_t, std::string> names = {
      {SYS_openat, "openat"},       {SYS_read, "read"},         {SYS_pread64, "pread64"},
      {SYS_pwrite64, "pwrite64"},   {SYS_write, "write"},       {SYS_fsync, "fsync"},
      {SYS_fdatasync, "fdatasync"}, {SYS_close, "close"},       {SYS_rename, "rename"},
      {SYS_renameat, "renameat"},   {SYS_renameat2, "renameat2"}, {SYS_fstat, "fstat"},
      {SYS_getdents64, "getdents64"}, {SYS_chmod, "chmod"},     {SYS_fchmod, "fchmod"},
      {SYS_fchown, "fchown"},       {SYS_flock, "flock"},       {SYS_exit_group, "exit_group"},
      {SYS_unlinkat, "unlinkat"},   {SYS_newfstatat, "newfstatat"}, {SYS_mmap, "mmap"},
  };
  const auto found = names.find(number);
  return found != names.end() ? found->second : "other";
}

/// The temporary beside ZARN.IDX, whatever name this run gave it.
const std::regex kTemporaryName(R"(ZARN\.IDX\.[0-9A-Za-z]+\.tmp)");

/// "pwrite64 MSGHDR.BBS", "rename ZARN.IDX.<temporary>": the kind of call and its file.
std::string describe(const SyscallEntry& call) {
  static const std::regex kPipe(R"(pipe:\[[0-9]+\])");  // a new pipe, a new number, in every run
  const std::string file = std::regex_replace(
      std::regex_replace(call.fdPath + call.path, kTemporaryName, "ZARN.IDX.<temporary>"), kPipe, "pipe");
  return syscallName(call.number) + (file.empty() ? "" : " " + file);
}

constexpr int kShards = 4;  // run side by side by ctest; each takes every fourth kill point

class CrashSafetyTest : public ::testing::TestWithParam<int> {};

TEST_P(CrashSafetyTest, KilledRunThenCompleteRunEndsLikeOneUninterruptedRun) {
  // Behind a wrapper the traced process and its system calls would be the
  // wrapper's, so the kill points would not be zarn's (memcheck leaves it out).
  ZARN_REQUIRE_TOOL(!testWrapperSet(), "a run without ZARN_TEST_WRAPPER");
  TempDir work;
  TempDir logs;
  writeBoard(work.path().string(), largeBoard());
  const DirectoryState start = readDirectoryState(work.path());

  ChildRun run{.argv = {ZARN_BINARY, "a1"}, .directory = work.path(), .env = sanitizerEnvironment(false),
               .errorFile = logs.path() / "stderr"};
  const ChildOutcome plain = runChild(run);
  ASSERT_TRUE(plain.exited && plain.exitStatus == 0) << readFile(run.errorFile.string());
  const DirectoryState reference = readDirectoryState(work.path());
  ASSERT_EQ(forbiddenChanges(start, reference), "");
  ASSERT_GT(newlyMarked(start, reference).size(), 500u) << "the board should make many marks";
  ASSERT_NE(reference.at("ZARN.IDX"), start.at("ZARN.IDX"));

  // The whole run traced once: how many calls it makes, and where its phases lie.
  writeDirectoryState(work.path(), start);
  ChildRun tracedRun = run;
  tracedRun.env = sanitizerEnvironment(true);
  const TracedOutcome full = runTraced(tracedRun, "ZARN.DAT", 0, true);
  ASSERT_TRUE(full.outcome.exited && full.outcome.exitStatus == 0) << readFile(run.errorFile.string());
  ASSERT_EQ(readDirectoryState(work.path()), reference) << "a traced run must do what an untraced one does";

  const std::size_t wanted = runningInCi() ? 120 : 240;
  const std::vector<std::size_t> points = killPoints(full.syscalls, wanted);
  ASSERT_GE(points.size(), wanted);
  // Over all shards, the points hit every step of the pass and of the save.
  std::set<std::string> planned;
  for (const std::size_t point : points) planned.insert(describe(full.syscalls[point - 1]));
  for (const std::string kind : {"pread64 USERS.BBS", "pread64 MSGIDX.BBS", "pread64 MSGHDR.BBS", "mmap MSGHDR.BBS",
                                 "fdatasync MSGHDR.BBS", "close MSGHDR.BBS", "openat ZARN.IDX.<temporary>",
                                 "flock ZARN.IDX.<temporary>", "pwrite64 ZARN.IDX.<temporary>",
                                 "fsync ZARN.IDX.<temporary>", "renameat ZARN.IDX.<temporary>", "fsync .", "exit_group"})
    EXPECT_TRUE(planned.contains(kind)) << "no kill point on " << kind;

  std::map<std::string, int> killedBefore;  // call kind -> kill points on it
  int idxNew = 0;
  int leftTemporaries = 0;
  std::size_t runs = 0;
  const auto began = std::chrono::steady_clock::now();
  for (std::size_t i = static_cast<std::size_t>(GetParam()); i < points.size(); i += kShards) {
    const std::size_t point = points[i];
    const std::string expected = describe(full.syscalls[point - 1]);
    SCOPED_TRACE("killed on entering call " + std::to_string(point) + " of " +
                 std::to_string(full.syscalls.size()) + ", " + expected);
    writeDirectoryState(work.path(), start);
    const TracedOutcome killed = runTraced(tracedRun, "ZARN.DAT", point);
    ASSERT_TRUE(killed.killed && killed.outcome.signal == SIGKILL);
    ++runs;
    const std::string kind = describe(killed.syscalls.back());
    ++killedBefore[kind];
    EXPECT_EQ(kind, expected) << "the run does not repeat its calls exactly";

    const DirectoryState afterKill = readDirectoryState(work.path());
    const std::string idx = afterKill.contains("ZARN.IDX") ? afterKill.at("ZARN.IDX") : "<missing>";
    EXPECT_TRUE(idx == start.at("ZARN.IDX") || idx == reference.at("ZARN.IDX")) << "ZARN.IDX holds \"" << idx << "\"";
    idxNew += idx == reference.at("ZARN.IDX");
    DirectoryState withoutTemporary = afterKill;
    for (const std::string& name : addedNames(start, afterKill)) {
      // Only the dead run's own temporary may be left; the next save removes
      // it once it is older than a run lasts, a day as the folder's clock goes.
      EXPECT_TRUE(std::regex_match(name, kTemporaryName)) << name << " was left";
      EXPECT_LE(addedNames(start, afterKill).size(), 1u);
      withoutTemporary.erase(name);
      std::filesystem::last_write_time(work.path() / name,
                                       std::filesystem::file_time_type::clock::now() - std::chrono::hours(25));
      ++leftTemporaries;
    }
    // Even mid-crash nothing but bit 10h of headers may have changed.
    EXPECT_EQ(forbiddenChanges(start, withoutTemporary), "");

    const ChildOutcome next = runChild(run);
    ASSERT_TRUE(next.exited && next.exitStatus == 0) << readFile(run.errorFile.string());
    ASSERT_EQ(readDirectoryState(work.path()), reference) << "the complete run did not reach the reference state";
  }

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::string kinds;
  for (const auto& [kind, count] : killedBefore) kinds += "  " + kind + ": " + std::to_string(count) + "\n";
  std::cout << "shard " << GetParam() << ": " << runs << " of " << points.size() << " kill points, "
            << newlyMarked(start, reference).size() << " headers marked by a complete run, over "
            << full.syscalls.size() << " system calls in " << seconds << " s; ZARN.IDX already new after " << idxNew
            << " kills; a temporary left by " << leftTemporaries << " kills\nkilled on entering:\n"
            << kinds;
}

INSTANTIATE_TEST_SUITE_P(Shards, CrashSafetyTest, ::testing::Range(0, kShards));

}  // namespace
}  // namespace zarn::testing
