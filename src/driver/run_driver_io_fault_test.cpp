// Whole runs on the in-memory file system with one call failing, cut short
// or interrupted, the k-th of its kind on one file in turn until the run
// makes no more such calls; and runs that lose power at every call. Each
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
#include "msgbase/file_system_fake.h"
#include "reliability/board_state.h"
#include "support/board_fixture.h"

namespace zarn {
namespace {

using Call = FakeFileSystem::Call;
using testing::forbiddenChanges;
using testing::newlyMarked;
using Files = testing::DirectoryState;

/// Where a run with the fault is to end.
enum class Outcome {
  Nothing,       // exit 1 before any header is handled: the board as it was
  PartOfPass,    // exit 1 during the pass: a prefix of the marks, ZARN.IDX old
  WholePass,     // exit 1 after the pass: every mark, ZARN.IDX old
  Complete,      // exit 0: the board as after a run without the fault
  IgnoredEarly,  // exit 0 at an ordinary early end (nobody flagged): the board as it was
};

enum class Effect { Fail, Shorten, Interrupt };

struct Row {
  const char* label;
  Call call;
  const char* file;  // pattern for the file's name
  Effect effect;
  Outcome outcome;
  const char* argument = "a1";
  int lastNth = 1000;  // the highest k tried: the first calls of a kind only
};

/// Thousands of runs end in the trap: none waits for its beep.
void noBeepWait(std::chrono::steady_clock::time_point) {}

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.label; }

class RunDriverIoFaultTest : public ::testing::TestWithParam<Row> {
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
    if (GetParam().outcome != Outcome::IgnoredEarly) {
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
      result.status = driver.run(argument);
    }
    for (const std::string& name : files.names()) result.files[name] = files.contents(name);
    result.faultsTaken = files.faultsTaken();
    EXPECT_EQ(files.openHandles(), 0u) << "a handle was left open";
    return result;
  }

  Files start_;
  Files complete_;
};

void arm(FakeFileSystem& files, const Row& row, int nth) {
  switch (row.effect) {
    case Effect::Fail: files.failCall(row.call, row.file, nth, std::make_error_code(std::errc::io_error)); break;
    case Effect::Shorten: files.shortenCall(row.call, row.file, nth, row.call == Call::WriteAt ? 0 : 1); break;
    case Effect::Interrupt: files.interruptCall(row.call, row.file, nth, 2); break;
  }
}

TEST_P(RunDriverIoFaultTest, EveryCallInTurnEndsWhereItsRowSays) {
  const Row& row = GetParam();
  const std::vector<int> allMarks = newlyMarked(start_, complete_);
  int struck = 0;
  for (int nth = 1; nth <= row.lastNth; ++nth) {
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
      case Outcome::Nothing:
      case Outcome::IgnoredEarly:
        EXPECT_EQ(result.status, row.outcome == Outcome::Nothing ? ExitFailure : ExitSuccess);
        EXPECT_EQ(result.files, start_);
        break;
      case Outcome::PartOfPass:
        EXPECT_EQ(result.status, ExitFailure);
        EXPECT_EQ(result.files.at("ZARN.IDX"), start_.at("ZARN.IDX"));
        EXPECT_TRUE(marks.size() <= allMarks.size() && std::equal(marks.begin(), marks.end(), allMarks.begin()));
        break;
      case Outcome::WholePass:
        EXPECT_EQ(result.status, ExitFailure);
        EXPECT_EQ(result.files.at("ZARN.IDX"), start_.at("ZARN.IDX"));
        EXPECT_EQ(marks, allMarks);
        break;
      case Outcome::Complete:
        EXPECT_EQ(result.status, ExitSuccess);
        EXPECT_EQ(result.files, complete_);
        break;
    }
  }
  EXPECT_GT(struck, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RunDriverIoFaultTest,
    ::testing::Values(
        Row{"OpenAreaList", Call::Open, "ZARN.DAT", Effect::Fail, Outcome::Nothing},
        Row{"OpenUserFile", Call::Open, "USERS.BBS", Effect::Fail, Outcome::Nothing},
        Row{"OpenHeaderFile", Call::Open, "MSGHDR.BBS", Effect::Fail, Outcome::Nothing},
        Row{"OpenIndexFile", Call::Open, "MSGIDX.BBS", Effect::Fail, Outcome::Nothing},
        Row{"OpenProgressFile", Call::Open, "ZARN.IDX", Effect::Fail, Outcome::Nothing, "a1", 1},
        Row{"OpenBaseInfo", Call::Open, "MSGINFO.BBS", Effect::Fail, Outcome::Nothing},
        Row{"ReadAreaList", Call::Read, "ZARN.DAT", Effect::Fail, Outcome::Nothing},
        Row{"ReadProgressFile", Call::Read, "ZARN.IDX", Effect::Fail, Outcome::Nothing, "a1", 1},
        Row{"ReadBaseInfo", Call::ReadAt, "MSGINFO.BBS", Effect::Fail, Outcome::Nothing},
        Row{"ReadUserRecord", Call::ReadAt, "USERS.BBS", Effect::Fail, Outcome::Nothing},
        Row{"ReadIndexEntry", Call::ReadAt, "MSGIDX.BBS", Effect::Fail, Outcome::PartOfPass},
        Row{"ReadHeader", Call::ReadAt, "MSGHDR.BBS", Effect::Fail, Outcome::PartOfPass},
        Row{"WriteMark", Call::WriteAt, "MSGHDR.BBS", Effect::Fail, Outcome::PartOfPass},
        Row{"WriteMarkAcceptedInPart", Call::WriteAt, "MSGHDR.BBS", Effect::Shorten, Outcome::PartOfPass},
        Row{"SyncHeaders", Call::SyncData, "MSGHDR.BBS", Effect::Fail, Outcome::WholePass},
        Row{"CloseAreaList", Call::Close, "ZARN.DAT", Effect::Fail, Outcome::Nothing},
        Row{"CloseProgressFileAfterLoad", Call::Close, "ZARN.IDX", Effect::Fail, Outcome::Nothing, "a1", 1},
        Row{"CloseBaseInfo", Call::Close, "MSGINFO.BBS", Effect::Fail, Outcome::Nothing},
        Row{"CloseUserFile", Call::Close, "USERS.BBS", Effect::Fail, Outcome::WholePass},
        Row{"CloseHeaderFile", Call::Close, "MSGHDR.BBS", Effect::Fail, Outcome::WholePass},
        Row{"CloseIndexFile", Call::Close, "MSGIDX.BBS", Effect::Fail, Outcome::WholePass},
        Row{"CloseAtEarlyEnd", Call::Close, "USERS.BBS", Effect::Fail, Outcome::IgnoredEarly, "b5"},
        // Reads that bring less than asked, anywhere, are continued.
        Row{"ShortHeaderReads", Call::ReadAt, "MSGHDR.BBS", Effect::Shorten, Outcome::Complete},
        Row{"ShortIndexReads", Call::ReadAt, "MSGIDX.BBS", Effect::Shorten, Outcome::Complete},
        Row{"ShortUserReads", Call::ReadAt, "USERS.BBS", Effect::Shorten, Outcome::Complete},
        Row{"ShortBaseInfoRead", Call::ReadAt, "MSGINFO.BBS", Effect::Shorten, Outcome::Complete},
        Row{"ShortAreaListReads", Call::Read, "ZARN.DAT", Effect::Shorten, Outcome::Complete},
        Row{"ShortProgressFileReads", Call::Read, "ZARN.IDX", Effect::Shorten, Outcome::Complete},
        // Interrupted calls of every kind, on every file, are made again.
        Row{"InterruptedPositionedReads", Call::ReadAt, "*", Effect::Interrupt, Outcome::Complete},
        Row{"InterruptedPositionedWrites", Call::WriteAt, "*", Effect::Interrupt, Outcome::Complete},
        Row{"InterruptedReads", Call::Read, "*", Effect::Interrupt, Outcome::Complete},
        Row{"InterruptedWrites", Call::Write, "*", Effect::Interrupt, Outcome::Complete},
        Row{"InterruptedDataSyncs", Call::SyncData, "*", Effect::Interrupt, Outcome::Complete},
        Row{"InterruptedFullSyncs", Call::SyncAll, "*", Effect::Interrupt, Outcome::Complete}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.label); });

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
      driver.run("a1");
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
