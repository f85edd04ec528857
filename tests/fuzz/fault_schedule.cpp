/*
 * Turns a few fuzz bytes into a schedule of faults and plants it on the in-memory file system.
 * takeFaultSchedule eats the head of the input and leaves the rest as the board; armSchedule then
 * registers the steps on a FakeFileSystem before the run starts. A power loss takes another path:
 * its call number and what the disk keeps go into the schedule for the caller to apply. The detail
 * byte is read differently for each effect, so decoding, arming and describe must agree on its
 * bits.
 */
#include "fault_schedule.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <thread>

namespace zarn::fuzz {
namespace {

using Call = FakeFileSystem::Call;

// Relies on SyncFolder being the last enumerator of Call: a kind added after it would never be
// drawn by the modulo in takeFaultSchedule.
constexpr int kCallKinds = static_cast<int>(Call::SyncFolder) + 1;
constexpr int kEffects = static_cast<int>(StepEffect::OtherWrite) + 1;
constexpr std::size_t kHeaderLength = 187;
constexpr std::size_t kAttributeOffset = 24;

/// Where in its record an other write lands, and what it flips.
/// Record 15 stands for every record, as a program that updates the whole base.
constexpr std::size_t kEveryRecord = 15;

/// The change at the byte's place in record 0.
OtherWrite otherWriteOf(std::uint8_t detail) {
  // Bit 4 is the received bit, which the run itself sets, so h = 4 flips 0x80 instead. Detail 0x52
  // gives h = 5: offset 24, XOR 0x20. Detail 0xA2 gives h = 10: offset 120, XOR 0xFF. The largest
  // offset, 170, still lies inside a 187-byte record.
  const int h = detail >> 4;
  if (h >= 8) return {100 + 10 * static_cast<std::size_t>(h - 8), 0xFF};
  return {kAttributeOffset, static_cast<unsigned char>(h == 4 ? 0x80 : 1 << h)};
}

std::string recordText(std::uint8_t detail) {
  return (detail & 0x0F) == kEveryRecord ? "every record" : "record " + std::to_string(detail & 0x0F);
}

// A step's file byte indexes this table, so reordering it changes what existing inputs mean.
constexpr std::array<const char*, 9> kPatterns = {
    "USERS.BBS", "MSGHDR.BBS", "MSGIDX.BBS", "MSGINFO.BBS", "ZARN.DAT", "ZARN.IDX", "ZARN.IDX.*.tmp", ".", "*"};

// What real file systems answer: full disks and quotas, media errors, rights,
// read-only mounts, calls a file system does not have, a lock another holds.
constexpr std::array<int, 16> kErrors = {EIO,    ENOSPC,  EDQUOT, EPERM,  EACCES, EROFS, EINVAL, ENOSYS,
                                         ENOTSUP, EAGAIN, EEXIST, ENOENT, EBADF,  EFBIG, EBUSY,  ENOMEM};

bool isProgressName(const std::string& name) { return matchesPattern("ZARN.IDX*", name); }

// Detail 0x30 with file 2 keeps the name changes and the first 128 bytes of MSGHDR.BBS's unsynced
// data. With bits 5 to 7 all clear, bytesOf stays unset.
FakeFileSystem::Kept keptOf(const ScheduleStep& step) {
  FakeFileSystem::Kept kept{.names = (step.detail & 0x10) != 0};
  const bool headers = (step.detail & 0x20) != 0, progress = (step.detail & 0x40) != 0,
             others = (step.detail & 0x80) != 0;
  if (headers || progress || others) {
    // Captures by value, because the callback is stored in the schedule and outlives these locals.
    kept.bytesOf = [=](const std::string& name) {
      if (name == "MSGHDR.BBS") return headers;
      return isProgressName(name) ? progress : others;
    };
  }
  if (step.file != 0) kept.upTo = 64 * std::size_t{step.file};
  return kept;
}

std::string keptText(const ScheduleStep& step) {
  std::string text;
  if ((step.detail & 0x10) != 0) text += ", every change of names kept";
  if ((step.detail & 0x20) != 0) text += ", MSGHDR.BBS written back";
  if ((step.detail & 0x40) != 0) text += ", ZARN.IDX and its temporaries written back";
  if ((step.detail & 0x80) != 0) text += ", the other files written back";
  // The limit concerns bytes only, so it is left out when no file's bytes are kept, even if file
  // is not 0.
  if ((step.detail & 0xE0) != 0 && step.file != 0) text += " (only their first " + std::to_string(64 * step.file) + " bytes)";
  return text;
}

}  // namespace

// Judges by effect and call kind alone, not by whether the step ever matches a call. The fuzz
// target demands a run identical to the clean one when this holds for every step, so a wrong true
// here reports false findings.
bool changesNothing(const ScheduleStep& step) {
  switch (step.effect) {
    case StepEffect::Delay:
      return true;
    case StepEffect::Interrupt:
      // Handles are made again below the seam, and a close is never made again.
      return step.call != Call::Open && step.call != Call::OpenFolder && step.call != Call::Close;
    case StepEffect::Shorten:
      // A short read is completed; a short write is a full disk, which fails the run.
      return step.call != Call::WriteAt;
    default:
      return false;
  }
}

std::string filePattern(std::uint8_t file) { return kPatterns[file % kPatterns.size()]; }

// The generic category lets callers compare the result with std::errc values.
std::error_code stepError(std::uint8_t detail) {
  return std::error_code(kErrors[detail % kErrors.size()], std::generic_category());
}

FaultSchedule takeFaultSchedule(std::string_view& bytes) {
  FaultSchedule schedule;
  if (bytes.empty()) return schedule;
  // The cast keeps bytes from 0x80 up from turning negative. A first byte of 16 gives 16 steps, 17
  // gives none.
  std::size_t count = static_cast<unsigned char>(bytes[0]) % (kMaxSteps + 1);
  bytes.remove_prefix(1);
  // Only whole steps count: if 3 are asked for and 12 bytes remain, 2 are read and the last 2
  // bytes begin the board.
  count = std::min(count, bytes.size() / kStepLength);
  for (std::size_t i = 0; i < count; ++i) {
    // Reads relative to the current front of the input, so the step must be complete before its
    // bytes are removed.
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    ScheduleStep step{.effect = static_cast<StepEffect>(byte(0) % kEffects),
                      .call = static_cast<Call>(byte(1) % kCallKinds),
                      .file = static_cast<std::uint8_t>(byte(2) % kPatterns.size()),
                      .nth = byte(3),
                      .detail = byte(4)};
    bytes.remove_prefix(kStepLength);
    if (step.effect == StepEffect::PowerLoss && !schedule.powerLossAt) {
      // For example nth 4 and detail 0x32 give 1 + 4 + 512 = call 517. The range is 1 to 4096.
      schedule.powerLossAt = 1 + step.nth + 256 * (step.detail % 16);
      schedule.kept = keptOf(step);
    }
    // Later power losses are stored too, so they show up in describe, though they set nothing.
    schedule.steps.push_back(step);
  }
  return schedule;
}

// Values are written unreduced, so a round trip needs file below 9 and at most kMaxSteps steps: a
// count of 17 would read back as 0.
std::string encodeFaultSchedule(const std::vector<ScheduleStep>& steps) {
  std::string bytes(1, static_cast<char>(steps.size()));
  for (const ScheduleStep& step : steps) {
    bytes += static_cast<char>(step.effect);
    bytes += static_cast<char>(step.call);
    bytes += static_cast<char>(step.file);
    bytes += static_cast<char>(step.nth);
    bytes += static_cast<char>(step.detail);
  }
  return bytes;
}

// The hooks for other writes hold references to files and made, so both must stay alive as long as
// calls are made on files.
void armSchedule(FakeFileSystem& files, const FaultSchedule& schedule, std::vector<OtherWrite>& made) {
  for (const ScheduleStep& step : schedule.steps) {
    const std::string pattern = filePattern(step.file);
    const int nth = 1 + step.nth;
    switch (step.effect) {
      case StepEffect::Fail:
        // Detail 0x21 fails three calls in a row with ENOSPC: the low bits pick the error, bits
        // 4-5 the count.
        files.failCall(step.call, pattern, nth, stepError(step.detail), 1 + (step.detail >> 4) % 4);
        break;
      case StepEffect::Shorten:
        // Never 0: a read of 0 bytes is the end of the file, which no real system says early.
        files.shortenCall(step.call, pattern, nth, 1 + step.detail % 64, 1 + (step.detail >> 6));
        break;
      case StepEffect::Interrupt:
        files.interruptCall(step.call, pattern, nth, 1 + step.detail % 8);
        break;
      case StepEffect::Delay: {
        const std::chrono::microseconds pause(step.detail);
        files.beforeCall(step.call, pattern, nth, [pause] { std::this_thread::sleep_for(pause); });
        break;
      }
      case StepEffect::PowerLoss:
        break;  // the target counts the calls itself
      case StepEffect::OtherWrite: {
        const std::size_t record = step.detail & 0x0F;
        files.beforeCall(step.call, pattern, nth, [&files, &made, record, change = otherWriteOf(step.detail)] {
          if (!files.exists("MSGHDR.BBS")) return;
          std::string& bytes = files.contents("MSGHDR.BBS");
          const FakeFileSystem::LoggedCall& next = files.log().back();  // the call about to be made
          const bool every = record == kEveryRecord;
          // Runs once for a single record, or until the file ends for every record. Record 2's
          // attribute byte is at 24 + 2 * 187 = 398; if the file is shorter, nothing is changed or
          // recorded.
          for (std::size_t r = every ? 0 : record; every || r == record; ++r) {
            OtherWrite at = change;
            at.offset += r * kHeaderLength;
            if (at.offset >= bytes.size()) break;
            bytes[at.offset] = static_cast<char>(bytes[at.offset] ^ at.bits);
            // The lower bound is tested first, since the unsigned subtraction after it would wrap
            // for an offset before the write.
            at.inTheMarkWindow = next.call == Call::WriteAt && next.name == "MSGHDR.BBS" && at.offset >= next.offset &&
                                 at.offset - next.offset < next.size;
            made.push_back(at);
          }
        });
        break;
      }
    }
  }
}

std::string describe(const FaultSchedule& schedule) {
  static constexpr std::array<const char*, kEffects> kEffectNames = {"fail",  "shorten",    "interrupt",
                                                                     "delay", "power loss", "another program's write"};
  std::string text;
  for (const ScheduleStep& step : schedule.steps) {
    text += "  ";
    text += kEffectNames[static_cast<int>(step.effect)];
    if (step.effect == StepEffect::PowerLoss) {
      // Repeats the formula of takeFaultSchedule; the two must change together or a report names
      // the wrong call.
      text += " before call " + std::to_string(1 + step.nth + 256 * (step.detail % 16)) + keptText(step);
    } else if (step.effect == StepEffect::OtherWrite) {
      const OtherWrite change = otherWriteOf(step.detail);
      text += " before call kind " + std::to_string(static_cast<int>(step.call)) + " on " + filePattern(step.file) +
              " match " + std::to_string(1 + step.nth) + ": MSGHDR.BBS byte " + std::to_string(change.offset) +
              " of " + recordText(step.detail) + " XOR " + std::to_string(change.bits);
    } else {
      text += " call kind " + std::to_string(static_cast<int>(step.call)) + " on " + filePattern(step.file) +
              " from match " + std::to_string(1 + step.nth) + " detail " + std::to_string(step.detail);
      if (step.effect == StepEffect::Fail) text += " (" + stepError(step.detail).message() + ")";
    }
    text += '\n';
  }
  return text;
}

}  // namespace zarn::fuzz
