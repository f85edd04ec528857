// Whole runs on the in-memory file system, read ahead: a scan costs a few
// block reads, and a record another program changes while the screen holds
// the run up is decided on its new bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "driver/run_driver.h"
#include "support/command_line_of.h"
#include "support/file_system_fake.h"
#include "reliability/board_state.h"
#include "support/board_fixture.h"
#include "support/screen_text.h"

namespace zarn {
namespace {

using Call = FakeFileSystem::Call;
using testing::TestBoard;
using testing::TestMessage;

void noBeepWait(std::chrono::steady_clock::time_point) {}

/// A screen that holds the run up once, when a text containing `trigger`
/// is shown for the `nth` time: meanwhile `meanwhile` runs (another program
/// at work) and the stall is counted, as a terminal that had to wait counts it.
class HoldingDisplay final : public testing::MirrorDisplay {
 public:
  HoldingDisplay(std::string trigger, int nth, std::function<void()> meanwhile)
      : trigger_(std::move(trigger)), nth_(nth), meanwhile_(std::move(meanwhile)) {}

  void countStallsIn(StallCount* stalls) override { stalls_ = stalls; }
  void cellsWritten(int line, int column, std::string_view chars, std::uint8_t attribute) override {
    MirrorDisplay::cellsWritten(line, column, chars, attribute);
    if (held_ || chars.find(trigger_) == std::string_view::npos || --nth_ > 0) return;
    held_ = true;
    meanwhile_();
    if (stalls_ != nullptr) stalls_->add();
  }

  bool held() const { return held_; }

 private:
  std::string trigger_;
  int nth_;
  std::function<void()> meanwhile_;
  StallCount* stalls_ = nullptr;
  bool held_ = false;
};

constexpr int kMessages = 30;

/// Messages 101..130 in board 1, all to "Nobody" but 101 and 125 (to the one
/// flagged user) and 120 (to her, in board 2, which is not listed).
TestBoard quietBoard() {
  TestBoard board;
  board.users = {{"Sysop One", {1, 0, 0, 0}}, {"Plain User", {0, 0, 0, 0}}};
  for (int i = 1; i <= kMessages; ++i) board.messages.push_back({static_cast<std::int16_t>(100 + i), 1, "Nobody"});
  board.messages[0].recipient = "Sysop One";
  board.messages[19] = {120, 2, "Sysop One"};
  board.messages[24].recipient = "sysop one";
  board.highest = 100 + kMessages;
  board.areas = "1\r\n";
  board.progress = " 101 \r\n";
  return board;
}

void putBoard(FakeFileSystem& files, const TestBoard& board) {
  for (const auto& [name, bytes] : testing::boardFiles(board)) files.putFile(name, bytes);
}

/// Another program rewrites message `record` in place, header and index entry.
void rewrite(FakeFileSystem& files, const TestMessage& message, int record) {
  const std::size_t at = static_cast<std::size_t>(record - 1);
  files.contents("MSGHDR.BBS").replace(at * 187, 187, testing::messageHeaderBytes(message, record));
  files.contents("MSGIDX.BBS").replace(at * 3, 3, testing::indexEntryBytes(message));
}

/// The line that begins with `start`, or "" when none does.
std::string lineStarting(const testing::ShownConsole& console, std::string_view start) {
  for (int n = 1; n <= kScreenLines; ++n) {
    std::string text = console.line(n);
    if (text.starts_with(start)) return text;
  }
  return "";
}

struct HoldRow {
  const char* label;
  const char* trigger;  // the text on the screen while which the run is held up
  int nth;              // at its nth showing
  int changedRecord;    // what the other program rewrites meanwhile
  TestMessage changedTo;
  std::vector<int> marked;  // records marked in the end
};

TEST(RunDriverReadAheadTest, AHeaderChangedWhileTheScreenHoldsTheRunIsDecidedOnItsNewBytes) {
  // " 101" is first the search's answer, then the first mark's number.
  const HoldRow rows[] = {
      {"held while a mark's number goes out: a later header now to her", "101", 2, 10, {110, 1, "SYSOP ONE"},
       {1, 10, 25}},
      {"held while a mark's number goes out: a later header no longer to her", "101", 2, 25, {125, 1, "Someone"}, {1}},
      {"held at the pass's first line: a later message moved to a listed board", "Setting received bits", 1, 20,
       {120, 1, "Sysop One"}, {1, 20, 25}},
      {"held at the search's answer: the first message moved to another board", "101", 1, 1,
       {101, 2, "Sysop One"}, {25}},
  };
  for (const HoldRow& row : rows) {
    SCOPED_TRACE(row.label);
    FakeFileSystem files;
    const TestBoard board = quietBoard();
    putBoard(files, board);
    auto display = std::make_unique<HoldingDisplay>(row.trigger, row.nth,
                                                    [&] { rewrite(files, row.changedTo, row.changedRecord); });
    const HoldingDisplay& shown = *display;
    testing::ShownConsole console(noBeepWait, std::move(display));
    ASSERT_EQ(RunDriver(console, files).run(commandLineOf("a1")), ExitSuccess);
    ASSERT_TRUE(shown.held());

    testing::DirectoryState after;
    for (const std::string& name : files.names()) after[name] = files.contents(name);
    // The board as the other program left it, against which the run's own changes show.
    FakeFileSystem changed;
    putBoard(changed, board);
    rewrite(changed, row.changedTo, row.changedRecord);
    testing::DirectoryState expected;
    for (const std::string& name : changed.names()) expected[name] = changed.contents(name);
    EXPECT_EQ(testing::forbiddenChanges(expected, after), "");
    EXPECT_EQ(testing::newlyMarked(expected, after), row.marked);
    EXPECT_EQ(lineStarting(console, "Finished"),
              "Finished - " + std::to_string(row.marked.size()) + " messages set to received.");
  }
}

TEST(RunDriverReadAheadTest, AFullPassReadsEachFileInBlocks) {
  // 1,000 messages, every tenth to the flagged user: the headers take
  // 187,000 bytes, three blocks; the index 3,000 bytes, one block.
  TestBoard board;
  board.users = {{"Sysop One", {1, 0, 0, 0}}, {"Plain User", {0, 0, 0, 0}}};
  for (int i = 1; i <= 1000; ++i)
    board.messages.push_back({static_cast<std::int16_t>(i), 1, i % 10 == 0 ? "Sysop One" : "Nobody"});
  board.highest = 1000;
  board.areas = "1\r\n";
  board.progress = " 0 \r\n";
  FakeFileSystem files;
  putBoard(files, board);
  testing::ShownConsole console(noBeepWait);
  ASSERT_EQ(RunDriver(console, files).run(commandLineOf("a1")), ExitSuccess);
  EXPECT_EQ(lineStarting(console, "Finished"), "Finished - 100 messages set to received.");
  // Per file: the blocks, the read that finds the end, the fresh read past it;
  // for the headers also the one-byte reread of each mark.
  EXPECT_EQ(files.calls(Call::ReadAt, "USERS.BBS"), 1 + 1 + 1);
  EXPECT_EQ(files.calls(Call::ReadAt, "MSGIDX.BBS"), 1 + 1 + 1);
  EXPECT_EQ(files.calls(Call::ReadAt, "MSGHDR.BBS"), 3 + 1 + 1 + 100);
}

}  // namespace
}  // namespace zarn
