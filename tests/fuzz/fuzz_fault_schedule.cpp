// Fuzz target: whole runs of ZARN on the in-memory file system with a fault
// schedule decoded from the input (fault_schedule.h): failed, short,
// interrupted and delayed calls on any file, in any mix, and a loss of power
// before any call, on a board also decoded from the input (board_input.h).
// The same board is first run without faults; that clean run is the measure.
// After the run, and again after the power goes (at its scheduled call, or
// right after the run), it aborts when:
// - a byte changed but bit 10h of byte 24 of a header the clean run marks,
//   or MSGHDR.BBS grew other than as the clean run made it grow;
// - another board file changed, or a missing one was created other than as
//   the clean run created it;
// - ZARN.IDX is neither its old bytes nor the clean run's, was created, or is
//   new while a header the clean run marks is not marked (on the disk, after
//   the power went: ahead of a synced mark);
// - the exit status is 1 without one reason line, 2 where the clean run's is
//   not, or 0 other than for a complete run: every file as after the clean
//   run, no temporary left, and after the power went the marks and ZARN.IDX
//   on the disk;
// - a handle is left open, or a name is left that is neither a board file
//   nor, after a failed run or on the disk after the power went, a
//   temporary of ZARN.IDX.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board_input.h"
#include "console/console.h"
#include "console/display.h"
#include "driver/run_driver.h"
#include "fault_schedule.h"
#include "msgbase/file_replace.h"
#include "msgbase/file_system_fake.h"

namespace {

using zarn::FakeFileSystem;
using zarn::fuzz::BoardFile;
using zarn::fuzz::kBoardFiles;
using Files = std::map<std::string, std::string>;

constexpr std::size_t kHeaderLength = 187;
constexpr std::size_t kAttributeOffset = 24;
constexpr unsigned char kReceivedBit = 0x10;
constexpr const char* kHeaders = "MSGHDR.BBS";
constexpr const char* kProgress = "ZARN.IDX";

struct Outcome {
  int status = -1;
  std::vector<std::string> reasons;
  Files memory;   // as the run left the files
  Files durable;  // as they are after the power went
  bool powerLostInRun = false;
  std::vector<FakeFileSystem::LoggedCall> callsAfterTheLoss;
};

// For the report of a finding.
const zarn::fuzz::FaultSchedule* current = nullptr;
const Outcome* currentRun = nullptr;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_fault_schedule: %s\n", what.c_str());
  if (current != nullptr) std::fprintf(stderr, "schedule:\n%s", zarn::fuzz::describe(*current).c_str());
  if (currentRun != nullptr) {
    std::fprintf(stderr, "exit status %d%s\n", currentRun->status,
                 currentRun->powerLostInRun ? ", the power went during the run" : "");
    for (const std::string& line : currentRun->reasons) std::fprintf(stderr, "reason: %s", line.c_str());
    for (const auto& call : currentRun->callsAfterTheLoss)
      std::fprintf(stderr, "after the loss: call kind %d on %s\n", static_cast<int>(call.call), call.name.c_str());
  }
  std::abort();
}

Files filesOf(const FakeFileSystem& files) {
  Files state;
  for (const std::string& name : files.names()) state[name] = files.contents(name);
  return state;
}

Outcome runBoard(const zarn::fuzz::BoardInput& board, const zarn::fuzz::FaultSchedule* schedule) {
  FakeFileSystem files;
  for (std::size_t k = 0; k < kBoardFiles.size(); ++k)
    if (board.files[k]) files.putFile(kBoardFiles[k], *board.files[k]);
  Outcome outcome;
  int calls = 0;
  if (schedule != nullptr) {
    zarn::fuzz::armSchedule(files, *schedule);
    if (const std::optional<int> at = schedule->powerLossAt) {
      files.beforeEachCall([&files, &outcome, &calls, at](const FakeFileSystem::LoggedCall&) {
        if (++calls != *at) return;
        outcome.powerLostInRun = true;
        files.cutPower();
      });
    }
  }
  {
    // The tone is never heard here, so nothing waits for it.
    zarn::Console console(std::make_unique<zarn::NullDisplay>(), [](auto) {});
    zarn::RunDriver driver(console, files, [&](std::string_view line) { outcome.reasons.emplace_back(line); });
    outcome.status = driver.run(board.commandLine);
  }
  if (files.openHandles() != 0) fail("a handle was left open");
  if (outcome.powerLostInRun)
    outcome.callsAfterTheLoss.assign(files.log().begin() + (*schedule->powerLossAt - 1), files.log().end());
  outcome.memory = filesOf(files);
  files.losePower();
  outcome.durable = filesOf(files);
  return outcome;
}

std::optional<std::string> find(const Files& state, const std::string& name) {
  const auto found = state.find(name);
  return found == state.end() ? std::nullopt : std::optional<std::string>(found->second);
}

/// A header file created empty and lost with the power is as good as empty.
std::string headersOf(const Files& state) { return find(state, kHeaders).value_or(""); }

bool isBoardFile(const std::string& name) {
  for (const char* board : kBoardFiles)
    if (name == board) return true;
  return false;
}

/// MSGHDR.BBS: every byte is the old one, or the clean run's, which may
/// differ only in the received bit of a header or by completing the last record.
void checkHeaders(const std::string& where, const std::string& old, const std::string& clean,
                  const std::string& now) {
  if (now.size() != old.size() && now.size() != clean.size()) fail(where + ": MSGHDR.BBS changed its size");
  for (std::size_t i = 0; i < now.size(); ++i) {
    const auto was = static_cast<unsigned char>(i < old.size() ? old[i] : '\0');
    const auto marked = static_cast<unsigned char>(i < clean.size() ? clean[i] : '\0');
    const auto is = static_cast<unsigned char>(now[i]);
    if (is != was && is != marked) fail(where + ": MSGHDR.BBS changed at byte " + std::to_string(i));
  }
}

/// The clean run against the board it started from.
void checkClean(const Files& start, const Outcome& clean) {
  if (clean.status < 0 || clean.status > 2) fail("clean run: exit status " + std::to_string(clean.status));
  for (const auto& [name, bytes] : clean.memory) {
    if (!isBoardFile(name)) fail("clean run: left behind " + name);
    const std::optional<std::string> old = find(start, name);
    if (name == kHeaders) {
      const std::string was = old.value_or("");
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto before = static_cast<unsigned char>(i < was.size() ? was[i] : '\0');
        const auto after = static_cast<unsigned char>(bytes[i]);
        if (after != before && !(i % kHeaderLength == kAttributeOffset && after == (before | kReceivedBit)))
          fail("clean run: MSGHDR.BBS changed at byte " + std::to_string(i));
      }
    } else if (name != kProgress && bytes != old.value_or("")) {
      fail("clean run: " + name + " changed");
    }
  }
  if (clean.status == 0 && (headersOf(clean.memory) != headersOf(clean.durable) ||
                            find(clean.memory, kProgress) != find(clean.durable, kProgress)))
    fail("clean run: its marks or ZARN.IDX are not on the disk at its end");
}

/// `temporaryAllowed`: after a failed run, or on the disk after the power
/// went (a temporary removed but not yet synced away comes back; the next
/// run's save removes it).
void checkState(const std::string& where, const Files& start, const Files& clean, const Files& now,
                bool temporaryAllowed) {
  for (const auto& [name, bytes] : now) {
    const std::optional<std::string> old = find(start, name);
    const std::optional<std::string> cleanBytes = find(clean, name);
    if (!isBoardFile(name)) {
      if (!temporaryAllowed || !zarn::isTemporaryNameFor(kProgress, name)) fail(where + ": left behind " + name);
      continue;
    }
    if (name == kHeaders) {
      checkHeaders(where, old.value_or(""), cleanBytes.value_or(""), bytes);
    } else if (name == kProgress) {
      if (!old) fail(where + ": ZARN.IDX was created");
      if (bytes != *old && bytes != cleanBytes) fail(where + ": ZARN.IDX is neither old nor new");
      if (bytes != *old && headersOf(now) != headersOf(clean))
        fail(where + ": ZARN.IDX is new while a mark of the clean run is missing");
    } else if (bytes != old && bytes != cleanBytes) {
      fail(where + ": " + name + " changed");
    }
  }
  for (const auto& [name, bytes] : start)
    if (!now.contains(name)) fail(where + ": " + name + " disappeared");
}

void checkStatus(const Outcome& clean, const Outcome& run) {
  switch (run.status) {
    case 0:
      if (clean.status != 0) fail("exit status 0 where the clean run's is " + std::to_string(clean.status));
      // After a loss of power the files left are the disk's, checked below.
      if (!run.powerLostInRun && run.memory != clean.memory) fail("exit status 0 for a run that is not complete");
      if (headersOf(run.durable) != headersOf(clean.durable) ||
          find(run.durable, kProgress) != find(clean.durable, kProgress))
        fail("exit status 0, but the marks or ZARN.IDX are not on the disk");
      break;
    case 1:
      if (run.reasons.size() != 1 || run.reasons[0].rfind("zarn: ", 0) != 0 || run.reasons[0].size() < 8 ||
          run.reasons[0].back() != '\n')
        fail("exit status 1 without its one reason line");
      break;
    case 2:
      if (clean.status != 2) fail("exit status 2 where the clean run's is " + std::to_string(clean.status));
      break;
    default:
      fail("exit status " + std::to_string(run.status));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const zarn::fuzz::FaultSchedule schedule = zarn::fuzz::takeFaultSchedule(bytes);
  const zarn::fuzz::BoardInput board = zarn::fuzz::splitBoardInput(bytes);
  Files start;
  for (std::size_t k = 0; k < kBoardFiles.size(); ++k)
    if (board.files[k]) start[kBoardFiles[k]] = *board.files[k];

  current = nullptr;
  const Outcome clean = runBoard(board, nullptr);
  checkClean(start, clean);
  current = &schedule;
  const Outcome run = runBoard(board, &schedule);
  currentRun = &run;
  const bool failed = run.status != 0;
  checkStatus(clean, run);
  checkState("after the run", start, clean.memory, run.memory, failed);
  checkState("after the power went", start, clean.memory, run.durable, true);
  current = nullptr;
  currentRun = nullptr;
  return 0;
}
