// Every system call ZARN depends on, made to fail in turn with libfiu (the
// rows of the fault table that libfiu can strike): for each kind of call on
// each file, the 1st, the 2nd, ... matching call fails, until
// the run makes no more of them. Each failure must end the run through the
// error trap with exit status 1 (where ZARN ignores a failure by design, the
// run must complete instead), leave ZARN.IDX either as it was or, after the
// rename, new, change no byte but the received bit of the headers handled
// before the failure, and leave no file behind.
//
// With ZARN_RELIABILITY_TABLE=<file> each row's measured outcome is appended
// to that file as a line of a Markdown table (doc/reliability.md).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "reliability/board_state.h"
#include "reliability/child_process.h"
#include "support/board_fixture.h"
#include "support/fault_table.h"
#include "support/required_tool.h"
#include "support/temp_dir.h"
#include "support/test_wrapper.h"

namespace zarn::testing {
namespace {

constexpr const char* kFiuPosixPreload = "/usr/lib/fiu/fiu_posix_preload.so";
// libfiu's preload wraps malloc and cannot start beside the sanitizers' runtime:
// there the shim fails the calls on its own.
#ifdef ZARN_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

/// The libfiu failure point, or the shim's short write, that strikes a row's
/// call; empty for what neither can do.
const char* failurePoint(const FaultRow& row) {
  if (row.effect == FaultEffect::Interrupt) return "";
  if (row.effect == FaultEffect::Shorten) {
    return row.call == FaultCall::WriteAt ? "short/pwrite" : "";
  }
  switch (row.call) {
    case FaultCall::Open: return "posix/io/oc/open";
    case FaultCall::ReadAt: return "posix/io/rw/pread";
    case FaultCall::WriteAt: return "posix/io/rw/pwrite";
    case FaultCall::SyncData: return "posix/io/sync/fdatasync";
    case FaultCall::SyncAll: return "posix/io/sync/fsync";
    case FaultCall::Close: return "posix/io/oc/close";
    case FaultCall::Rename: return "posix/io/dir/rename";
    case FaultCall::ListFolder: return "posix/io/dir/fdopendir";
    case FaultCall::Map: return "posix/mm/mmap";
  }
  return "";
}

class IoFaultTest : public ::testing::TestWithParam<FaultRow> {
 protected:
  void SetUp() override {
    if (!kSanitized) ZARN_REQUIRE_TOOL(access(kFiuPosixPreload, R_OK) == 0, "libfiu's POSIX preload (fiu-utils)");
    writeBoard(board_.path().string(), faultTableBoard());
    start_ = readDirectoryState(board_.path());
    const ChildOutcome clean = run(GetParam().argument, "");
    ASSERT_TRUE(clean.exited && clean.exitStatus == 0) << errors();
    complete_ = readDirectoryState(board_.path());
    if (GetParam().outcome != FaultOutcome::IgnoredEarly) {
      ASSERT_FALSE(newlyMarked(start_, complete_).empty());
    }
  }

  /// One run of zarn on a fresh copy of the board with the fault given (none when empty).
  ChildOutcome run(const char* argument, const std::string& fault) {
    writeDirectoryState(board_.path(), start_);
    std::filesystem::remove(log());
    ChildRun child{.argv = underTestWrapper({ZARN_BINARY, argument}), .directory = board_.path(),
                   .env = sanitizerEnvironment(), .errorFile = logs_.path() / "stderr",
                   .timeout = allowForWrapper(std::chrono::seconds(20))};
    child.env.push_back(std::string("LD_PRELOAD=") + ZARN_FAULT_SHIM + (kSanitized ? "" : std::string(" ") + kFiuPosixPreload));
    child.env.push_back("ZARN_FAULT_LOG=" + log().string());
    // The header writes exist only where the file system has no shared mapping.
    if (GetParam().call == FaultCall::WriteAt) child.env.push_back(std::string("ZARN_FAULT_NO_MAP=") + GetParam().file);
    if (!fault.empty()) child.env.push_back("ZARN_FAULT=" + fault);
    return runChild(child);
  }

  std::filesystem::path log() const { return logs_.path() / "fault.log"; }
  bool fired() const { return std::filesystem::exists(log()) && readFile(log().string()).starts_with("fired"); }
  std::string errors() const {
    const auto path = logs_.path() / "stderr";
    return std::filesystem::exists(path) ? readFile(path.string()) : std::string();
  }

  TempDir board_;
  TempDir logs_;
  DirectoryState start_;
  DirectoryState complete_;
};

TEST_P(IoFaultTest, EveryCallFailingInTurnEndsCleanly) {
  const FaultRow& row = GetParam();
  const std::vector<int> allMarks = newlyMarked(start_, complete_);
  std::set<int> exitStatuses;
  std::set<std::size_t> marksSeen;
  int failedCalls = 0;
  const char* point = failurePoint(row);
  ASSERT_NE(*point, '\0') << "neither libfiu nor the shim can strike this row";
  for (int nth = 1; nth <= 100; ++nth) {
    const std::string fault = std::string(point) + " " + row.file + " " + std::to_string(nth);
    SCOPED_TRACE(fault);
    const ChildOutcome outcome = run(row.argument, fault);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_FALSE(holdsSanitizerReport(errors())) << errors();
    ASSERT_TRUE(outcome.exited) << "ended by signal " << outcome.signal;
    const DirectoryState after = readDirectoryState(board_.path());
    if (!fired()) {
      // Past the last such call: the fault never came, the run is complete.
      ASSERT_GT(nth, 1) << "the fault never fired: no such call on that file";
      EXPECT_EQ(outcome.exitStatus, 0);
      EXPECT_EQ(after, complete_);
      break;
    }
    ++failedCalls;
    exitStatuses.insert(outcome.exitStatus);
    EXPECT_EQ(forbiddenChanges(start_, after), "") << "only the received bit may change";
    EXPECT_TRUE(addedNames(start_, after).empty()) << "a file was left behind";
    const std::vector<int> marks = newlyMarked(start_, after);
    marksSeen.insert(marks.size());
    switch (row.outcome) {
      case FaultOutcome::Nothing:
      case FaultOutcome::IgnoredEarly:
        EXPECT_EQ(outcome.exitStatus, row.outcome == FaultOutcome::Nothing ? 1 : 0);
        EXPECT_EQ(after, start_);
        break;
      case FaultOutcome::PartOfPass:
        EXPECT_EQ(outcome.exitStatus, 1);
        EXPECT_EQ(after.at("ZARN.IDX"), start_.at("ZARN.IDX"));
        // The marks are those of a complete run up to some header: a prefix.
        EXPECT_TRUE(marks.size() <= allMarks.size() && std::equal(marks.begin(), marks.end(), allMarks.begin()));
        break;
      case FaultOutcome::WholePass:
        EXPECT_EQ(outcome.exitStatus, 1);
        EXPECT_EQ(after.at("ZARN.IDX"), start_.at("ZARN.IDX"));
        EXPECT_EQ(after.at("MSGHDR.BBS"), complete_.at("MSGHDR.BBS"));
        break;
      case FaultOutcome::Saved:
      case FaultOutcome::Complete:
        EXPECT_EQ(outcome.exitStatus, row.outcome == FaultOutcome::Saved ? 1 : 0);
        EXPECT_EQ(after, complete_);
        break;
    }
  }
  ASSERT_GT(failedCalls, 0);

  if (const char* table = std::getenv("ZARN_RELIABILITY_TABLE")) {
    std::ostringstream line;
    line << "| " << row.label << " | `" << point << "` on " << row.file << " | " << failedCalls << " | exit";
    for (const int status : exitStatuses) line << " " << status;
    line << "; headers newly marked:";
    for (const std::size_t count : marksSeen) line << " " << count;
    line << " of " << allMarks.size() << " | " << describe(row.outcome) << (*row.note ? "; " : "") << row.note << " |\n";
    std::ofstream(table, std::ios::app) << line.str();
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, IoFaultTest, ::testing::ValuesIn(faultRows(FaultRunner::Outside)),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zarn::testing
