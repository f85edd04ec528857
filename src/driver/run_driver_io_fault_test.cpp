// Whole runs on the in-memory file system with one call failing, cut short
// or interrupted, the k-th of its kind on one file in turn until the run
// makes no more such calls (the rows of the fault table that the in-memory
// file system can strike); and runs that lose power at every call. Each
// must change no byte but the received bit, end where its row says, and
// never leave ZARN.IDX ahead of the marks it stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "console/console.h"
#include "driver/run_driver.h"
#include "support/command_line_of.h"
#include "support/file_system_fake.h"
#include "reliability/board_state.h"
#include "support/board_fixture.h"
#include "support/fault_table.h"
#include "support/null_display.h"

namespace zarn {
namespace {

using Call = FakeFileSystem::Call;
using testing::FaultOutcome;
using testing::FaultRow;
using testing::forbiddenChanges;
using testing::newlyMarked;
using Files = testing::DirectoryState;

/// Thousands of runs end in the trap: none waits for its beep.
void noBeepWait(std::chrono::steady_clock::time_point) {}

class RunDriverIoFaultTest : public ::testing::TestWithParam<FaultRow> {
 protected:
  struct Result {
    int status = -1;
    Files files;
    int faultsTaken = 0;
  };

  void SetUp() override {
    start_ = testing::boardFiles(testing::faultTableBoard());
    const Result clean = run(GetParam().argument, [](FakeFileSystem&) {});
    ASSERT_EQ(clean.status, ExitSuccess);
    complete_ = clean.files;
    if (GetParam().outcome != FaultOutcome::IgnoredEarly) {
      ASSERT_EQ(newlyMarked(start_, complete_), (std::vector<int>{3, 6, 12}));
      ASSERT_NE(complete_.at("ZARN.IDX"), start_.at("ZARN.IDX"));
    }
  }

  /// One whole run of the board with the fault armed, on a NullDisplay.
  Result run(const char* argument, const std::function<void(FakeFileSystem&)>& arm) {
    FakeFileSystem files;
    for (const auto& [name, bytes] : start_) files.putFile(name, bytes);
    arm(files);
    Result result;
    {
      Console console(std::make_unique<NullDisplay>(), noBeepWait);
      RunDriver driver(console, files);
      result.status = driver.run(commandLineOf(argument));
    }
    for (const std::string& name : files.names()) result.files[name] = files.contents(name);
    result.faultsTaken = files.faultsTaken();
    EXPECT_EQ(files.openHandles(), 0u) << "a handle was left open";
    return result;
  }

  Files start_;
  Files complete_;
};

Call fakeCall(testing::FaultCall call) {
  switch (call) {
    case testing::FaultCall::Open: return Call::Open;
    case testing::FaultCall::ReadAt: return Call::ReadAt;
    case testing::FaultCall::WriteAt: return Call::WriteAt;
    case testing::FaultCall::SyncData: return Call::SyncData;
    case testing::FaultCall::SyncAll: return Call::SyncAll;
    case testing::FaultCall::Close: return Call::Close;
    case testing::FaultCall::Rename: return Call::Rename;
    case testing::FaultCall::ListFolder: return Call::List;
    case testing::FaultCall::Map: break;  // the in-memory files are never mapped
  }
  return Call::Open;
}

void arm(FakeFileSystem& files, const FaultRow& row, int nth) {
  const Call call = fakeCall(row.call);
  switch (row.effect) {
    case testing::FaultEffect::Fail: files.failCall(call, row.file, nth, std::make_error_code(std::errc::io_error)); break;
    case testing::FaultEffect::Shorten: files.shortenCall(call, row.file, nth, call == Call::WriteAt ? 0 : 1); break;
    case testing::FaultEffect::Interrupt: files.interruptCall(call, row.file, nth, 2); break;
  }
}

TEST_P(RunDriverIoFaultTest, EveryCallInTurnEndsWhereItsRowSays) {
  const FaultRow& row = GetParam();
  const std::vector<int> allMarks = newlyMarked(start_, complete_);
  int struck = 0;
  for (int nth = 1; nth <= row.inProcessLastNth; ++nth) {
    SCOPED_TRACE("call " + std::to_string(nth));
    const Result result = run(row.argument, [&](FakeFileSystem& files) { arm(files, row, nth); });
    if (result.faultsTaken == 0) {
      // Past the last such call: the run is complete.
      ASSERT_GT(nth, 1) << "the fault never struck: no such call on that file";
      EXPECT_EQ(result.status, ExitSuccess);
      EXPECT_EQ(result.files, complete_);
      break;
    }
    ++struck;
    EXPECT_EQ(forbiddenChanges(start_, result.files), "");
    const std::vector<int> marks = newlyMarked(start_, result.files);
    switch (row.outcome) {
      case FaultOutcome::Nothing:
      case FaultOutcome::IgnoredEarly:
        EXPECT_EQ(result.status, row.outcome == FaultOutcome::Nothing ? ExitFailure : ExitSuccess);
        EXPECT_EQ(result.files, start_);
        break;
      case FaultOutcome::PartOfPass:
        EXPECT_EQ(result.status, ExitFailure);
        EXPECT_EQ(result.files.at("ZARN.IDX"), start_.at("ZARN.IDX"));
        EXPECT_TRUE(marks.size() <= allMarks.size() && std::equal(marks.begin(), marks.end(), allMarks.begin()));
        break;
      case FaultOutcome::WholePass:
        EXPECT_EQ(result.status, ExitFailure);
        EXPECT_EQ(result.files.at("ZARN.IDX"), start_.at("ZARN.IDX"));
        EXPECT_EQ(marks, allMarks);
        break;
      case FaultOutcome::Saved:
      case FaultOutcome::Complete:
        EXPECT_EQ(result.status, row.outcome == FaultOutcome::Saved ? ExitFailure : ExitSuccess);
        EXPECT_EQ(result.files, complete_);
        break;
    }
  }
  EXPECT_GT(struck, 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, RunDriverIoFaultTest, ::testing::ValuesIn(testing::faultRows(testing::FaultRunner::InProcess)),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.label); });

TEST(RunDriverPowerLossTest, ProgressIsNeverAheadOfTheMarksOnTheDisk) {
  const Files start = testing::boardFiles(testing::faultTableBoard());
  // Power goes just before the cut-th call of the run (every call counts),
  // or right after the run when it makes fewer calls; 0: it never goes.
  auto runCutAt = [&](int cut, bool& cutInRun) {
    FakeFileSystem files;
    for (const auto& [name, bytes] : start) files.putFile(name, bytes);
    cutInRun = false;
    int calls = 0;
    files.beforeEachCall([&](const FakeFileSystem::LoggedCall&) {
      if (++calls != cut) return;
      cutInRun = true;
      files.cutPower();  // this call and every later one fail: the run ends in the trap
    });
    {
      Console console(std::make_unique<NullDisplay>(), noBeepWait);
      RunDriver driver(console, files);
      driver.run(commandLineOf("a1"));
    }
    if (cut > 0 && !cutInRun) files.losePower();
    Files after;
    for (const std::string& name : files.names()) after[name] = files.contents(name);
    return after;
  };

  bool cutInRun = false;
  const Files complete = runCutAt(0, cutInRun);
  const std::vector<int> allMarks = newlyMarked(start, complete);
  ASSERT_EQ(allMarks, (std::vector<int>{3, 6, 12}));
  ASSERT_NE(complete.at("ZARN.IDX"), start.at("ZARN.IDX"));
  int cuts = 0, advanced = 0;
  for (int cut = 1; cut < 1000; ++cut) {
    SCOPED_TRACE("power lost before call " + std::to_string(cut));
    const Files after = runCutAt(cut, cutInRun);
    ++cuts;
    EXPECT_EQ(forbiddenChanges(start, after), "");
    const std::string& progress = after.at("ZARN.IDX");
    EXPECT_TRUE(progress == start.at("ZARN.IDX") || progress == complete.at("ZARN.IDX")) << progress;
    if (progress != start.at("ZARN.IDX")) {
      ++advanced;
      EXPECT_EQ(newlyMarked(start, after), allMarks) << "ZARN.IDX is ahead of the marks on the disk";
    }
    if (!cutInRun) {
      // Lost after the complete run: its progress must have survived.
      EXPECT_EQ(after, complete);
      break;
    }
  }
  RecordProperty("cuts", cuts);
  RecordProperty("cutsAfterTheSave", advanced);
  EXPECT_GT(cuts, 50);
  EXPECT_GT(advanced, 0) << "no cut came after the save";
}

}  // namespace
}  // namespace zarn
