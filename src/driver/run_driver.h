// RunDriver: one run from start-up to exit: the board files, the phases in
// their order, and the error trap, the only place that handles a failure.
#pragma once

#include <exception>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_error.h"
#include "base/signals.h"
#include "console/console.h"
#include "msgbase/record_file.h"
#include "msgbase/record_layouts.h"

namespace zarn {

/// The process's exit status, for scripts that run ZARN.
enum ExitStatus {
  ExitSuccess = 0,  // a complete run and the other ordinary ends: usage text, nobody flagged, not found
  ExitFailure = 1,  // the run ended through the error trap
  ExitRefused = 2,  // the command line is no flag: the run did nothing
};

/// The banner on line 1: the program, its author and the author's node address.
inline constexpr std::string_view kBanner = "ZARN v1.01 by Corwin Hale 3:640/305.0";

/// Takes the one line that says why a run failed, was refused, or marked
/// nothing for want of boards (standard error).
using ReasonWriter = std::function<void(std::string_view line)>;

/// "zarn: <subject>: <reason>" and LF; "zarn: <reason>" when there is no subject.
std::string reasonLine(std::string_view subject, std::string_view reason);
/// Hands that line to `write`, if there is one; never fails.
void tellReason(const ReasonWriter& write, std::string_view subject, std::string_view reason) noexcept;

/// The text in double quotes, each byte outside 20h..7Eh, each quote and
/// each backslash as \xHH, so that blanks and control bytes show.
std::string quotedText(std::string_view text);

/// The text after the program name, read when the run wants it: inside the trap.
using CommandLineSource = std::function<std::string()>;

/// `body()`, or, when it throws whatever it be, `failed(subject, reason)`:
/// the one place that turns a failure into what the trap reports. An ending
/// signal is no failure: it goes on up to runProcess.
template <typename Body, typename Failed>
int trapFailures(Body body, Failed failed) {
  try {
    return body();
  } catch (const signals::EndingSignal&) {
    throw;
  } catch (const RunError& failure) {
    return failed(failure.subject(), failure.reason());
  } catch (const std::bad_alloc&) {
    return failed(std::string_view(), "out of memory");
  } catch (const std::exception& failure) {
    return failed(std::string_view(), failure.what());
  } catch (...) {
    return failed(std::string_view(), "unknown failure");
  }
}

class RunDriver {
 public:
  /// `files`: where the board lives; the operating system's files but in
  /// tests. writeReason gets the reason of a failure once the console is
  /// given back; none: the reason is not shown anywhere.
  RunDriver(Console& console, FileSystem& files, ReasonWriter writeReason = {})
      : console_(console), files_(files), writeReason_(std::move(writeReason)) {}

  /// The whole run for the text after the program name, read inside the
  /// trap; the exit status.
  int run(const CommandLineSource& commandLine);

 private:
  int runSteps(std::string_view commandLine);
  int errorTrap(std::string_view subject, std::string_view reason);
  void tell(std::string_view subject, std::string_view reason) noexcept { tellReason(writeReason_, subject, reason); }
  int endRun(int status);
  /// Opens a board file and keeps its name if the open had to make it, for endRun's warning.
  void open(RecordFile& file, const std::string& name, int recordLength, OpenMode mode);
  std::int16_t readHighestMessageNumber(const std::string& name);

  Console& console_;
  FileSystem& files_;
  ReasonWriter writeReason_;
  RecordFile users_;
  RecordFile headers_;
  RecordFile index_;
  UserRecord user_;
  MessageHeader header_;
  MessageIndexEntry entry_;
  std::vector<std::string> created_;
};

}  // namespace zarn
