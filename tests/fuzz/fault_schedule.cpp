#include "fault_schedule.h"

#include <array>
#include <cerrno>
#include <thread>

namespace zarn::fuzz {
namespace {

using Call = FakeFileSystem::Call;

constexpr int kCallKinds = static_cast<int>(Call::SyncFolder) + 1;
constexpr int kEffects = static_cast<int>(StepEffect::PowerLoss) + 1;

constexpr std::array<const char*, 9> kPatterns = {
    "USERS.BBS", "MSGHDR.BBS", "MSGIDX.BBS", "MSGINFO.BBS", "ZARN.DAT", "ZARN.IDX", "ZARN.IDX.*.tmp", ".", "*"};

// What real file systems answer: full disks and quotas, media errors, rights,
// read-only mounts, calls a file system does not have, a lock another holds.
constexpr std::array<int, 16> kErrors = {EIO,    ENOSPC,  EDQUOT, EPERM,  EACCES, EROFS, EINVAL, ENOSYS,
                                         ENOTSUP, EAGAIN, EEXIST, ENOENT, EBADF,  EFBIG, EBUSY,  ENOMEM};

}  // namespace

std::string filePattern(std::uint8_t file) { return kPatterns[file % kPatterns.size()]; }

std::error_code stepError(std::uint8_t detail) {
  return std::error_code(kErrors[detail % kErrors.size()], std::generic_category());
}

FaultSchedule takeFaultSchedule(std::string_view& bytes) {
  FaultSchedule schedule;
  if (bytes.empty()) return schedule;
  std::size_t count = static_cast<unsigned char>(bytes[0]) % (kMaxSteps + 1);
  bytes.remove_prefix(1);
  count = std::min(count, bytes.size() / kStepLength);
  for (std::size_t i = 0; i < count; ++i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    ScheduleStep step{.effect = static_cast<StepEffect>(byte(0) % kEffects),
                      .call = static_cast<Call>(byte(1) % kCallKinds),
                      .file = static_cast<std::uint8_t>(byte(2) % kPatterns.size()),
                      .nth = byte(3),
                      .detail = byte(4)};
    bytes.remove_prefix(kStepLength);
    if (step.effect == StepEffect::PowerLoss && !schedule.powerLossAt)
      schedule.powerLossAt = 1 + step.nth + 256 * (step.detail % 16);
    schedule.steps.push_back(step);
  }
  return schedule;
}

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

void armSchedule(FakeFileSystem& files, const FaultSchedule& schedule) {
  for (const ScheduleStep& step : schedule.steps) {
    const std::string pattern = filePattern(step.file);
    const int nth = 1 + step.nth;
    switch (step.effect) {
      case StepEffect::Fail:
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
    }
  }
}

std::string describe(const FaultSchedule& schedule) {
  static constexpr std::array<const char*, kEffects> kEffectNames = {"fail", "shorten", "interrupt", "delay",
                                                                     "power loss"};
  std::string text;
  for (const ScheduleStep& step : schedule.steps) {
    text += "  ";
    text += kEffectNames[static_cast<int>(step.effect)];
    if (step.effect == StepEffect::PowerLoss) {
      text += " before call " + std::to_string(1 + step.nth + 256 * (step.detail % 16));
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
