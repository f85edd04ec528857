// The fault-schedule fuzz target's input: a schedule of faults on the file
// seam, then a whole board (board_input.h).
//
//   <n> <n steps of 5 bytes> <board input>
//
// n is the first byte modulo kMaxSteps + 1. Each step is
//   effect  (modulo 6) fail, shorten, interrupt, delay, power loss, another
//           program's write
//   call    (modulo the kinds of FakeFileSystem::Call) the kind of call
//   file    (modulo 9) the board's six files, ZARN.IDX's temporaries, the
//           folder ".", or any name
//   nth     the nth + 1-th matching call
//   detail  fail: the error (low 4 bits) and how many calls in a row
//           (1 + bits 4-5); shorten: the bytes moved (1 + low 6 bits) and how
//           many calls (1 + bits 6-7); interrupt: how many calls (1 + low 3
//           bits); delay: microseconds; power loss: with nth, the call of
//           the whole run (any kind, any file; from 1) before which the
//           power goes: 1 + nth + 256 * (detail modulo 16); with what the
//           disk kept unasked of what was not synced: bit 4 every change of
//           names, bit 5 MSGHDR.BBS's bytes, bit 6 those of ZARN.IDX and its
//           temporaries, bit 7 those of the other files; and file, when
//           not 0, keeps of those bytes only the first 64 * file that
//           overwrite old ones; another program's write: just before the
//           matching call, a byte of MSGHDR.BBS's record (low 4 bits; 15:
//           of every record) is changed (bits 4-7 h): h < 8 flips bit h of the attribute byte
//           (bit 7 for h = 4, never the received bit), h >= 8 inverts byte
//           100 + 10 * (h - 8), which the run never reads; nothing the run
//           decides on changes, so the change must stay (but one made
//           just before the run writes that byte)
// Input too short for its steps has fewer steps. Only the first power loss
// counts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/file_system_fake.h"

namespace zarn::fuzz {

inline constexpr std::size_t kMaxSteps = 16;
inline constexpr std::size_t kStepLength = 5;

enum class StepEffect : std::uint8_t { Fail, Shorten, Interrupt, Delay, PowerLoss, OtherWrite };

struct ScheduleStep {
  StepEffect effect = StepEffect::Fail;
  FakeFileSystem::Call call = FakeFileSystem::Call::Open;
  std::uint8_t file = 0;
  std::uint8_t nth = 0;
  std::uint8_t detail = 0;
};

struct FaultSchedule {
  std::vector<ScheduleStep> steps;
  /// The call of the run (from 1) before which the power goes, if any.
  std::optional<int> powerLossAt;
  /// What the disk keeps of what was not synced when the power goes (at
  /// that call, or after the run).
  FakeFileSystem::Kept kept;
};

/// The schedule at the head of `bytes`; `bytes` is left holding the board.
FaultSchedule takeFaultSchedule(std::string_view& bytes);
/// The bytes takeFaultSchedule reads back as `steps` (at most kMaxSteps).
std::string encodeFaultSchedule(const std::vector<ScheduleStep>& steps);

/// A change another program made to MSGHDR.BBS during the run: the byte at
/// `offset` was XORed with `bits`.
struct OtherWrite {
  std::size_t offset = 0;
  unsigned char bits = 0;
  /// Made just before the run's write of that very byte, after its fresh
  /// read: reading, ORing and writing a byte cannot shut another writer
  /// out, so such a change may be lost.
  bool inTheMarkWindow = false;
};

/// Arms every step but the power loss on `files`; the other program's
/// writes, as they are made, are added to `made`.
void armSchedule(FakeFileSystem& files, const FaultSchedule& schedule, std::vector<OtherWrite>& made);

/// Whether a step changes nothing a run may see: a delay, an EINTR on a call
/// that is made again, a short read.
bool changesNothing(const ScheduleStep& step);

/// The name pattern a step's file byte stands for.
std::string filePattern(std::uint8_t file);
/// The error a fail step's detail stands for.
std::error_code stepError(std::uint8_t detail);
/// One line per step, for a finding's report.
std::string describe(const FaultSchedule& schedule);

}  // namespace zarn::fuzz
