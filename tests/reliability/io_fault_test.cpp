// Every system call ZARN depends on, made to fail in turn with libfiu: for each
// kind of call on each file, the 1st, the 2nd, ... matching call fails, until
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

/// What a run with the fault is to leave.
enum class Outcome {
  Nothing,       ///< exit 1 before any header is handled: the board as it was
  PartOfPass,    ///< exit 1 during the pass: the headers handled so far marked, ZARN.IDX old
  WholePass,     ///< exit 1 after the pass: every header marked, ZARN.IDX old
  Saved,         ///< exit 1 after the rename: the board as after a complete run
  Ignored,       ///< exit 0: ZARN does not depend on this call; the board as after a complete run
  IgnoredEarly,  ///< exit 0 at an ordinary early end (nobody flagged): the board as it was
};

struct FaultRow {
  const char* label;
  const char* point;  ///< libfiu failure point, or the shim's short/write, short/pwrite
  const char* file;   ///< base name, or pattern, of the file the call is on
  Outcome outcome;
  const char* argument = "a1";
  const char* note = "";
};

std::ostream& operator<<(std::ostream& out, const FaultRow& row) { return out << row.label; }

const char* describe(Outcome outcome) {
  switch (outcome) {
    case Outcome::Nothing: return "exit 1; nothing changed";
    case Outcome::PartOfPass: return "exit 1; headers handled before the failure marked, ZARN.IDX old";
    case Outcome::WholePass: return "exit 1; all headers marked, ZARN.IDX old";
    case Outcome::Saved: return "exit 1; all headers marked, ZARN.IDX new";
    case Outcome::Ignored: return "exit 0; complete run";
    case Outcome::IgnoredEarly: return "exit 0; \"No one has\" end, nothing changed";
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
    if (GetParam().outcome != Outcome::IgnoredEarly) {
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
  for (int nth = 1; nth <= 100; ++nth) {
    const std::string fault = std::string(row.point) + " " + row.file + " " + std::to_string(nth);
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
      case Outcome::Nothing:
      case Outcome::IgnoredEarly:
        EXPECT_EQ(outcome.exitStatus, row.outcome == Outcome::Nothing ? 1 : 0);
        EXPECT_EQ(after, start_);
        break;
      case Outcome::PartOfPass:
        EXPECT_EQ(outcome.exitStatus, 1);
        EXPECT_EQ(after.at("ZARN.IDX"), start_.at("ZARN.IDX"));
        // The marks are those of a complete run up to some header: a prefix.
        EXPECT_TRUE(marks.size() <= allMarks.size() && std::equal(marks.begin(), marks.end(), allMarks.begin()));
        break;
      case Outcome::WholePass:
        EXPECT_EQ(outcome.exitStatus, 1);
        EXPECT_EQ(after.at("ZARN.IDX"), start_.at("ZARN.IDX"));
        EXPECT_EQ(after.at("MSGHDR.BBS"), complete_.at("MSGHDR.BBS"));
        break;
      case Outcome::Saved:
      case Outcome::Ignored:
        EXPECT_EQ(outcome.exitStatus, row.outcome == Outcome::Saved ? 1 : 0);
        EXPECT_EQ(after, complete_);
        break;
    }
  }
  ASSERT_GT(failedCalls, 0);

  if (const char* table = std::getenv("ZARN_RELIABILITY_TABLE")) {
    std::ostringstream line;
    line << "| " << row.label << " | `" << row.point << "` on " << row.file << " | " << failedCalls << " | exit";
    for (const int status : exitStatuses) line << " " << status;
    line << "; headers newly marked:";
    for (const std::size_t count : marksSeen) line << " " << count;
    line << " of " << allMarks.size() << " | " << describe(row.outcome) << (*row.note ? "; " : "") << row.note << " |\n";
    std::ofstream(table, std::ios::app) << line.str();
  }
}

constexpr const char* kTemporary = "ZARN.IDX.*.tmp";

INSTANTIATE_TEST_SUITE_P(
    Calls, IoFaultTest,
    ::testing::Values(
        FaultRow{"OpenAreaList", "posix/io/oc/open", "ZARN.DAT", Outcome::Nothing},
        FaultRow{"OpenUserFile", "posix/io/oc/open", "USERS.BBS", Outcome::Nothing},
        FaultRow{"OpenHeaderFile", "posix/io/oc/open", "MSGHDR.BBS", Outcome::Nothing},
        FaultRow{"OpenIndexFile", "posix/io/oc/open", "MSGIDX.BBS", Outcome::Nothing},
        FaultRow{"OpenProgressFile", "posix/io/oc/open", "ZARN.IDX", Outcome::Nothing},
        FaultRow{"OpenBaseInfo", "posix/io/oc/open", "MSGINFO.BBS", Outcome::Nothing},
        FaultRow{"OpenTemporary", "posix/io/oc/open", kTemporary, Outcome::Nothing,
                 "a1", "the temporary is made before the pass"},
        FaultRow{"OpenFolder", "posix/io/oc/open", ".", Outcome::Nothing,
                 "a1", "the folder is opened once, at start-up, for the board files and the save"},
        FaultRow{"ReadAreaList", "posix/io/rw/read", "ZARN.DAT", Outcome::Nothing},
        FaultRow{"ReadProgressFile", "posix/io/rw/read", "ZARN.IDX", Outcome::Nothing},
        FaultRow{"ReadBaseInfo", "posix/io/rw/pread", "MSGINFO.BBS", Outcome::Nothing},
        FaultRow{"ReadUserRecord", "posix/io/rw/pread", "USERS.BBS", Outcome::Nothing},
        FaultRow{"ReadIndexEntry", "posix/io/rw/pread", "MSGIDX.BBS", Outcome::PartOfPass,
                 "a1", "the resume search and the pass"},
        FaultRow{"ReadHeader", "posix/io/rw/pread", "MSGHDR.BBS", Outcome::PartOfPass},
        FaultRow{"WriteHeader", "posix/io/rw/pwrite", "MSGHDR.BBS", Outcome::PartOfPass},
        FaultRow{"WriteHeaderInPart", "short/pwrite", "MSGHDR.BBS", Outcome::PartOfPass,
                 "a1", "half the record written (disk full)"},
        FaultRow{"WriteTemporary", "posix/io/rw/write", kTemporary, Outcome::WholePass,
                 "a1", "the number, then CR LF"},
        FaultRow{"WriteTemporaryInPart", "short/write", kTemporary, Outcome::WholePass,
                 "a1", "half the bytes written (disk full)"},
        FaultRow{"SyncHeaders", "posix/io/sync/fdatasync", "MSGHDR.BBS", Outcome::WholePass,
                 "a1", "the marks made durable before ZARN.IDX is replaced"},
        FaultRow{"SyncTemporary", "posix/io/sync/fsync", kTemporary, Outcome::WholePass},
        FaultRow{"SyncDirectory", "posix/io/sync/fsync", ".", Outcome::Saved, "a1", "after the rename"},
        FaultRow{"RenameTemporary", "posix/io/dir/rename", kTemporary, Outcome::WholePass},
        FaultRow{"CloseAreaList", "posix/io/oc/close", "ZARN.DAT", Outcome::Nothing},
        FaultRow{"CloseProgressFileAfterLoad", "posix/io/oc/close", "ZARN.IDX", Outcome::Nothing},
        FaultRow{"CloseBaseInfo", "posix/io/oc/close", "MSGINFO.BBS", Outcome::Nothing},
        FaultRow{"CloseUserFile", "posix/io/oc/close", "USERS.BBS", Outcome::WholePass, "a1", "closing after the pass"},
        FaultRow{"CloseHeaderFile", "posix/io/oc/close", "MSGHDR.BBS", Outcome::WholePass, "a1", "closing after the pass"},
        FaultRow{"CloseIndexFile", "posix/io/oc/close", "MSGIDX.BBS", Outcome::WholePass, "a1", "closing after the pass"},
        FaultRow{"CloseTemporary", "posix/io/oc/close", kTemporary, Outcome::Ignored,
                 "a1", "ignored by design: closed after the rename, its bytes already synced"},
        FaultRow{"CloseDirectoryAfterSync", "posix/io/oc/close", ".", Outcome::Ignored,
                 "a1", "ignored by design: the directory is already synced"},
        FaultRow{"CloseAtEarlyEnd", "posix/io/oc/close", "USERS.BBS", Outcome::IgnoredEarly,
                 "b5", "ignored by design: the end of a run ignores close failures"},
        FaultRow{"ScanForStaleTemporaries", "posix/io/dir/fdopendir", "*", Outcome::Ignored,
                 "a1", "ignored by design: the clean-up of dead runs' temporaries is best effort"}),
    [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zarn::testing
