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
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "board_input.h"
#include "console/console.h"
#include "console/display.h"
#include "driver/run_driver.h"
#include "support/command_line_of.h"
#include "fault_schedule.h"
#include "msgbase/file_replace.h"
#include "support/file_system_fake.h"
#include "support/null_display.h"

namespace {

using zarn::FakeFileSystem;
using zarn::fuzz::BoardFile;
using zarn::fuzz::kBoardFiles;
using Files = std::map<std::string, std::string>;
/// For a byte of MSGHDR.BBS another program changed: the XORs of the
/// original that may be there (bytes not named: only 0).
using Changes = std::map<std::size_t, std::set<unsigned char>>;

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
  std::vector<zarn::fuzz::OtherWrite> otherWrites;  // as another program made them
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
    for (const auto& change : currentRun->otherWrites)
      std::fprintf(stderr, "another program XORed MSGHDR.BBS byte %zu with %u%s\n", change.offset,
                   static_cast<unsigned>(change.bits), change.inTheMarkWindow ? " (in the mark's window)" : "");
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
    zarn::fuzz::armSchedule(files, *schedule, outcome.otherWrites);
    if (const std::optional<int> at = schedule->powerLossAt) {
      files.beforeEachCall([&files, &outcome, &calls, at, schedule](const FakeFileSystem::LoggedCall&) {
        if (++calls != *at) return;
        outcome.powerLostInRun = true;
        files.cutPower(schedule->kept);
      });
    }
  }
  {
    // The tone is never heard here, so nothing waits for it.
    zarn::Console console(std::make_unique<zarn::NullDisplay>(), [](auto) {});
    zarn::RunDriver driver(console, files, [&](std::string_view line) { outcome.reasons.emplace_back(line); });
    outcome.status = driver.run(zarn::commandLineOf(board.commandLine));
  }
  if (files.openHandles() != 0) fail("a handle was left open");
  if (outcome.powerLostInRun)
    outcome.callsAfterTheLoss.assign(files.log().begin() + (*schedule->powerLossAt - 1), files.log().end());
  outcome.memory = filesOf(files);
  files.losePower(schedule != nullptr ? schedule->kept : FakeFileSystem::Kept{});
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

/// What another program's writes leave: all of them (`all`: in memory, where
/// nothing may undo one, but for a change in the mark's window), or any of
/// them (on the disk, which may not have them).
Changes changesOf(const std::vector<zarn::fuzz::OtherWrite>& made, bool all) {
  Changes changes;
  for (const zarn::fuzz::OtherWrite& change : made) {
    std::set<unsigned char>& xors = changes.try_emplace(change.offset, std::set<unsigned char>{0}).first->second;
    std::set<unsigned char> next;
    for (const unsigned char x : xors) {
      next.insert(static_cast<unsigned char>(x ^ change.bits));
      if (!all || change.inTheMarkWindow) next.insert(x);
    }
    xors = std::move(next);
  }
  return changes;
}

/// Whether `is`, taken back by one of the changes at `i`, is one of `allowed`.
bool byteFits(const Changes& changes, std::size_t i, unsigned char is, std::initializer_list<unsigned char> allowed) {
  const auto found = changes.find(i);
  const std::set<unsigned char> none{0};
  for (const unsigned char x : found == changes.end() ? none : found->second)
    for (const unsigned char a : allowed)
      if ((is ^ x) == a) return true;
  return false;
}

/// The same header bytes, but for another program's changes.
bool sameHeaders(const std::string& now, const std::string& expected, const Changes& changes) {
  if (now.size() != expected.size()) return false;
  for (std::size_t i = 0; i < now.size(); ++i)
    if (!byteFits(changes, i, static_cast<unsigned char>(now[i]), {static_cast<unsigned char>(expected[i])}))
      return false;
  return true;
}

/// The same files, MSGHDR.BBS but for another program's changes; `onDisk`
/// takes a file created empty and lost with the power as empty, and only
/// the board files count: a stale temporary the save removed after the
/// folder's sync comes back with the power, and the next save removes it
/// (checkState holds that nothing else is left).
bool sameFiles(const Files& now, const Files& expected, const Changes& changes, bool onDisk) {
  if (!onDisk) {
    if (now.size() != expected.size()) return false;
    for (const auto& [name, bytes] : now)
      if (!expected.contains(name)) return false;
  }
  for (const char* name : kBoardFiles) {
    const std::optional<std::string> is = find(now, name), should = find(expected, name);
    if (!onDisk && is.has_value() != should.has_value()) return false;
    if (name == std::string(kHeaders) ? !sameHeaders(is.value_or(""), should.value_or(""), changes)
                                      : is.value_or("") != should.value_or(""))
      return false;
  }
  return true;
}

/// MSGHDR.BBS: every byte is the old one, or the clean run's, which may
/// differ only in the received bit of a header or by completing the last
/// record; each but for what another program changed.
void checkHeaders(const std::string& where, const std::string& old, const std::string& clean,
                  const std::string& now, const Changes& changes) {
  if (now.size() != old.size() && now.size() != clean.size()) fail(where + ": MSGHDR.BBS changed its size");
  for (std::size_t i = 0; i < now.size(); ++i) {
    const auto was = static_cast<unsigned char>(i < old.size() ? old[i] : '\0');
    const auto marked = static_cast<unsigned char>(i < clean.size() ? clean[i] : '\0');
    const auto is = static_cast<unsigned char>(now[i]);
    if (!byteFits(changes, i, is, {was, marked}))
      fail(where + ": MSGHDR.BBS changed at byte " + std::to_string(i) +
           (changes.contains(i) ? ", which another program changed meanwhile" : ""));
  }
}

/// One reason line, beside the warnings for board files the run had to create.
bool hasOneReason(const Outcome& run) {
  const auto isLine = [](const std::string& line) {
    return line.rfind("zarn: ", 0) == 0 && line.size() > 8 && line.back() == '\n';
  };
  const auto isWarning = [](const std::string& line) { return line.find(": warning: ") != std::string::npos; };
  std::size_t reasons = 0;
  for (const std::string& line : run.reasons) {
    if (!isLine(line)) return false;
    if (!isWarning(line)) ++reasons;
  }
  return reasons == 1;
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
  if (clean.status == 0 && !sameFiles(clean.memory, clean.durable, {}, true)) fail("clean run: its files are not on the disk at its end");
  if (clean.status == 1 && !hasOneReason(clean)) fail("clean run: exit status 1 without its one reason line");
}

/// `temporaryAllowed`: after a failed run, or on the disk after the power
/// went (a temporary removed but not yet synced away comes back; the next
/// run's save removes it).
void checkState(const std::string& where, const Files& start, const Files& clean, const Files& now,
                const Changes& changes, bool temporaryAllowed) {
  for (const auto& [name, bytes] : now) {
    const std::optional<std::string> old = find(start, name);
    const std::optional<std::string> cleanBytes = find(clean, name);
    if (!isBoardFile(name)) {
      if (!temporaryAllowed || !zarn::isTemporaryNameFor(kProgress, name)) fail(where + ": left behind " + name);
      continue;
    }
    if (name == kHeaders) {
      checkHeaders(where, old.value_or(""), cleanBytes.value_or(""), bytes, changes);
    } else if (name == kProgress) {
      if (!old) fail(where + ": ZARN.IDX was created");
      if (bytes != *old && bytes != cleanBytes) fail(where + ": ZARN.IDX is neither old nor new");
      if (bytes != *old && !sameHeaders(headersOf(now), headersOf(clean), changes))
        fail(where + ": ZARN.IDX is new while a mark of the clean run is missing");
    } else if (bytes != old && bytes != cleanBytes) {
      fail(where + ": " + name + " changed");
    }
  }
  for (const auto& [name, bytes] : start)
    if (!now.contains(name)) fail(where + ": " + name + " disappeared");
}

/// The folder cannot be synced (EINVAL, EOPNOTSUPP): the rename stands, but
/// the disk may not have it, which is no loss (the marks are synced first).
bool foldersCannotSync(const zarn::fuzz::FaultSchedule& schedule) {
  return std::any_of(schedule.steps.begin(), schedule.steps.end(), [](const zarn::fuzz::ScheduleStep& step) {
    const std::error_code error = zarn::fuzz::stepError(step.detail);
    return step.effect == zarn::fuzz::StepEffect::Fail && step.call == FakeFileSystem::Call::SyncFolder &&
           (error == std::errc::invalid_argument || error == std::errc::not_supported);
  });
}

/// `state` with ZARN.IDX as it was at the start.
Files withProgress(Files state, const Files& start) {
  state.erase(kProgress);
  if (const std::optional<std::string> old = find(start, kProgress)) state[kProgress] = *old;
  return state;
}

void checkStatus(const Files& start, const Outcome& clean, const Outcome& run, const Changes& inMemory,
                 const Changes& onDisk, bool cannotSyncFolder) {
  switch (run.status) {
    case 0:
      if (clean.status != 0) fail("exit status 0 where the clean run's is " + std::to_string(clean.status));
      // After a loss of power the files left are the disk's, checked below.
      if (!run.powerLostInRun && !sameFiles(run.memory, clean.memory, inMemory, false))
        fail("exit status 0 for a run that is not complete");
      if (!sameFiles(run.durable, clean.durable, onDisk, true) &&
          !(cannotSyncFolder && sameFiles(run.durable, withProgress(clean.durable, start), onDisk, true)))
        fail("exit status 0, but the disk does not hold the complete run");
      if (run.reasons != clean.reasons) fail("exit status 0 with other lines than the clean run's");
      break;
    case 1:
      if (!hasOneReason(run)) fail("exit status 1 without its one reason line");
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
  // In memory another program's change must stay, unless the power took it;
  // the disk may not have it.
  const Changes inMemory = changesOf(run.otherWrites, !run.powerLostInRun);
  const Changes onDisk = changesOf(run.otherWrites, false);
  checkStatus(start, clean, run, inMemory, onDisk, foldersCannotSync(schedule));
  // Delays, EINTR and short reads are absorbed: the run is the clean one.
  if (!schedule.powerLossAt && std::all_of(schedule.steps.begin(), schedule.steps.end(), zarn::fuzz::changesNothing) &&
      (run.status != clean.status || run.reasons != clean.reasons || !sameFiles(run.memory, clean.memory, {}, false)))
    fail("a schedule of delays, interruptions and short reads changed the run");
  checkState("after the run", start, clean.memory, run.memory, inMemory, failed);
  checkState("after the power went", start, clean.memory, run.durable, onDisk, true);
  current = nullptr;
  currentRun = nullptr;
  return 0;
}
