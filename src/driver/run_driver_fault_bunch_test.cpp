// Whole runs on the in-memory file system with faults in bunches, as real
// systems give them: a short transfer, then an interrupted call, then a full
// disk, on the same file, and a loss of power after them. The fault-schedule
// fuzzer tries any mix; these rows pin a few outcomes exactly. Each run must
// change no byte but the received bit, end as its row says with its reason,
// leave no temporary, and after the power goes keep ZARN.IDX no further than
// the marks on the disk.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "console/console.h"
#include "driver/run_driver.h"
#include "support/command_line_of.h"
#include "support/file_system_fake.h"
#include "reliability/board_state.h"
#include "support/board_fixture.h"
#include "support/null_display.h"

namespace zarn {
namespace {

using Call = FakeFileSystem::Call;
using Files = testing::DirectoryState;
using testing::forbiddenChanges;
using testing::newlyMarked;

const std::error_code kFullDisk = std::make_error_code(std::errc::no_space_on_device);
const std::error_code kMediaError = std::make_error_code(std::errc::io_error);

enum class Marks { None, All };

struct Row {
  const char* label;
  std::function<void(FakeFileSystem&)> arm;
  int status;
  Marks marks;
  bool progressNew;     // ZARN.IDX as the run left it
  const char* reason;  // a regular expression for the reason line, "" for none
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.label; }

class RunDriverFaultBunchTest : public ::testing::TestWithParam<Row> {};

TEST_P(RunDriverFaultBunchTest, EndsAsItsRowSays) {
  const Row& row = GetParam();
  const Files start = testing::boardFiles(testing::faultTableBoard());
  const std::vector<int> allMarks{3, 6, 12};
  FakeFileSystem files;
  for (const auto& [name, bytes] : start) files.putFile(name, bytes);
  row.arm(files);
  std::string reason;
  int status = -1;
  {
    Console console(std::make_unique<NullDisplay>(), [](auto) {});
    RunDriver driver(console, files, [&](std::string_view line) { reason += line; });
    status = driver.run(commandLineOf("a1"));
  }
  ASSERT_GT(files.faultsTaken(), 0) << "the bunch never struck";
  EXPECT_EQ(files.openHandles(), 0u);

  Files after;
  for (const std::string& name : files.names()) after[name] = files.contents(name);
  EXPECT_EQ(status, row.status);
  EXPECT_TRUE(std::regex_match(reason, std::regex(row.reason))) << reason;
  EXPECT_EQ(forbiddenChanges(start, after), "");
  EXPECT_EQ(newlyMarked(start, after), row.marks == Marks::All ? allMarks : std::vector<int>{});
  EXPECT_EQ(after.at("ZARN.IDX") != start.at("ZARN.IDX"), row.progressNew) << after.at("ZARN.IDX");

  files.losePower();
  Files durable;
  for (const std::string& name : files.names()) durable[name] = files.contents(name);
  EXPECT_EQ(forbiddenChanges(start, durable), "");
  if (durable.at("ZARN.IDX") != start.at("ZARN.IDX")) {
    EXPECT_EQ(durable.at("ZARN.IDX"), after.at("ZARN.IDX")) << "ZARN.IDX is partial on the disk";
    EXPECT_EQ(newlyMarked(start, durable), allMarks) << "ZARN.IDX is ahead of the marks on the disk";
  }
  if (status == ExitSuccess) {
    EXPECT_EQ(durable, after) << "a complete run is not on the disk";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bunches, RunDriverFaultBunchTest,
    ::testing::Values(
        Row{"ShortInterruptedThenFullDiskOnAMark",
            [](FakeFileSystem& f) {
              f.shortenCall(Call::ReadAt, "MSGHDR.BBS", 1, 1);
              f.interruptCall(Call::ReadAt, "MSGHDR.BBS", 2);
              f.failCall(Call::WriteAt, "MSGHDR.BBS", 1, kFullDisk);
            },
            ExitFailure, Marks::None, false, "zarn: MSGHDR.BBS: No space left on device\n"},
        // A write accepted in part fails the run; the rows after it end with a full disk.
        Row{"InterruptedThenShortWriteOfTheTemporary",
            [](FakeFileSystem& f) {
              f.interruptCall(Call::WriteAt, "ZARN.IDX.*.tmp", 1, 2);
              f.shortenCall(Call::WriteAt, "ZARN.IDX.*.tmp", 3, 1);
            },
            ExitFailure, Marks::All, false, "zarn: ZARN\\.IDX\\.[0-9a-f]{16}\\.tmp: write accepted only in part\n"},
        Row{"InterruptedThenFullDiskOnTheTemporary",
            [](FakeFileSystem& f) {
              f.interruptCall(Call::WriteAt, "ZARN.IDX.*.tmp", 1, 3);
              f.failCall(Call::WriteAt, "ZARN.IDX.*.tmp", 4, kFullDisk);
            },
            ExitFailure, Marks::All, false, "zarn: ZARN\\.IDX\\.[0-9a-f]{16}\\.tmp: No space left on device\n"},
        Row{"ShortAndInterruptedReadsEverywhereComplete",
            [](FakeFileSystem& f) {
              for (const char* name : {"USERS.BBS", "MSGHDR.BBS", "MSGIDX.BBS", "MSGINFO.BBS"}) {
                f.shortenCall(Call::ReadAt, name, 1, 1, 3);
                f.interruptCall(Call::ReadAt, name, 4, 2);
                f.shortenCall(Call::ReadAt, name, 6, 2);
              }
              f.shortenCall(Call::ReadAt, "ZARN.*", 1, 1, 2);
              f.interruptCall(Call::ReadAt, "ZARN.*", 3, 3);
            },
            ExitSuccess, Marks::All, true, ""},
        Row{"InterruptedSyncsThenAFailedSyncOfTheMarks",
            [](FakeFileSystem& f) {
              f.interruptCall(Call::SyncData, "MSGHDR.BBS", 1, 3);
              f.failCall(Call::SyncData, "MSGHDR.BBS", 4, kMediaError);
            },
            ExitFailure, Marks::All, false, "zarn: MSGHDR.BBS: Input/output error\n"},
        Row{"InterruptedRenamesThenAFullDisk",
            [](FakeFileSystem& f) {
              f.interruptCall(Call::Rename, "ZARN.IDX.*.tmp", 1, 2);
              f.failCall(Call::Rename, "ZARN.IDX.*.tmp", 3, kFullDisk);
            },
            ExitFailure, Marks::All, false, "zarn: ZARN\\.IDX\\.[0-9a-f]{16}\\.tmp: No space left on device\n"},
        Row{"InterruptedWritesOfTheTemporaryThenPowerLossAtItsSync",
            [](FakeFileSystem& f) {
              f.interruptCall(Call::WriteAt, "ZARN.IDX.*.tmp", 1, 2);
              f.beforeCall(Call::SyncAll, "ZARN.IDX.*.tmp", 1, [&f] { f.cutPower(); });
            },
            // Every handle goes with the power: the sync in progress finds its file gone.
            ExitFailure, Marks::All, false, "zarn: ZARN\\.IDX\\.[0-9a-f]{16}\\.tmp: Bad file descriptor\n"},
        Row{"FailedFolderSyncAfterTheRename",
            [](FakeFileSystem& f) {
              f.interruptCall(Call::SyncFolder, "*", 1);
              f.failCall(Call::SyncFolder, "*", 2, kMediaError);
            },
            ExitFailure, Marks::All, true, "zarn: ZARN.IDX: Input/output error\n"}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zarn
