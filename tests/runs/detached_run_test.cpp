// Runs with no terminal at all (a session of their own, standard streams on
// /dev/null), as from cron: the work is done all the same. And the same runs
// under fiu-run, which makes one system call fail: a failing save must leave
// the old ZARN.IDX byte for byte and nothing beside it. With no terminal the
// progress file's are ZARN's only fsync() and rename(); it and the headers
// go out through pwrite().
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runs/run_support.h"
#include "support/required_tool.h"
#include "support/temp_dir.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

class DetachedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeBoard(dir_.path().string(), typicalBoard());
    before_ = snapshot(dir_.path());
  }
  /// The board after a complete run of a1.
  DirectorySnapshot marked() const {
    DirectorySnapshot after = before_;
    after["MSGHDR.BBS"] = withReceivedBits(before_.at("MSGHDR.BBS"), kTypicalMarked);
    after["ZARN.IDX"] = kTypicalSaved;
    return after;
  }
  TempDir dir_;
  DirectorySnapshot before_;
};

TEST_F(DetachedRunTest, WithoutATerminalTheBoardIsMarked) {
  // The new ZARN.IDX keeps the permission bits of the old one.
  const fs::path progress = dir_.path() / "ZARN.IDX";
  const auto unusual = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
  fs::permissions(progress, unusual);
  EXPECT_EQ(runWithoutTerminal(dir_.path(), {"a1"}), 0);
  EXPECT_EQ(snapshot(dir_.path()), marked());
  EXPECT_EQ(fs::status(progress).permissions(), unusual);
}

TEST_F(DetachedRunTest, WithoutATerminalAMissingAreaListExitsOne) {
  fs::remove(dir_.path() / "ZARN.DAT");
  before_.erase("ZARN.DAT");
  EXPECT_EQ(runWithoutTerminal(dir_.path(), {"a1"}), 1);
  EXPECT_EQ(snapshot(dir_.path()), before_);
}

struct FaultCase {
  const char* label;
  std::vector<std::string> fiuCommands;
  const char* shimFault;  // instead, one call aimed at (runWithFault)
  int status;
  bool headersMarked;  // headers are written before the save
  bool saved;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.label; }

class SaveFaultTest : public DetachedRunTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  void SetUp() override {
    ZARN_REQUIRE_TOOL(fiuAvailable(), "fiu-run (Debian package fiu-utils)");
    DetachedRunTest::SetUp();
  }
};

TEST_P(SaveFaultTest, OldProgressFileStaysAndNothingIsLeftBeside) {
  const FaultCase& c = GetParam();
  const int status = *c.shimFault != '\0' ? runWithFault(dir_.path(), c.shimFault, {"a1"})
                                          : runUnderFiu(dir_.path(), c.fiuCommands, {"a1"});
  EXPECT_EQ(status, c.status);
  DirectorySnapshot expected = marked();
  if (!c.headersMarked) expected["MSGHDR.BBS"] = before_.at("MSGHDR.BBS");
  if (!c.saved) expected["ZARN.IDX"] = before_.at("ZARN.IDX");
  EXPECT_EQ(snapshot(dir_.path()), expected);
}

// A fixed errno each: left to chance, fiu may pick EINTR, which ZARN rightly retries.
// ZARN.IDX is renamed into place with renameat, which fiu-run cannot fail: a
// failing rename is in the reliability suite's fault table.
INSTANTIATE_TEST_SUITE_P(
    FailingCalls, SaveFaultTest,
    ::testing::Values(
        // The preload itself changes nothing when no call is made to fail.
        FaultCase{"NothingFails", {}, "", 0, true, true},
        FaultCase{"WriteFails", {}, "posix/io/rw/pwrite ZARN.IDX.*.tmp 1 28", 1, true, false},     // ENOSPC
        FaultCase{"FsyncFails", {"enable name=posix/io/sync/fsync,failinfo=5"}, "", 1, true, false},  // EIO
        // The first header write-back fails: the pass stops before any change.
        // The marks go by read and write only where no mapping is made.
        FaultCase{"HeaderWriteFails",
                  {"enable name=posix/mm/mmap,failinfo=19", "enable name=posix/io/rw/pwrite,failinfo=5"}, "", 1, false,
                  false}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zarn::testing
