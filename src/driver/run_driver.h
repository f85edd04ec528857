// RunDriver: one run of ZARN from start-up to exit. It owns the open board
// files for the whole run, calls the phases in their fixed order, and is the
// only place that handles RunError (the error trap).
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"
#include "msgbase/record_file.h"
#include "msgbase/record_layouts.h"

namespace zarn {

enum ExitStatus {
  ExitSuccess = 0,  // every ordinary end: done, usage, bad argument, nobody flagged, not found
  ExitFailure = 1,  // the run ended through the error trap
};

/// The banner on line 1: the program, its author and the author's node address.
inline constexpr std::string_view kBanner = "ZARN v1.01 by Corwin Hale 3:640/305.0";

class RunDriver {
 public:
  /// `files`: where the board lives; the operating system's files but in tests.
  explicit RunDriver(Console& console, FileSystem& files = systemFileSystem()) : console_(console), files_(files) {}

  /// The whole run for the text after the program name; returns the exit status.
  int run(std::string_view commandLine);

  void printUsage();
  void reportBadCommandLine();

 private:
  int runSteps(std::string_view commandLine);
  int errorTrap();
  int endRun(int status);
  std::int16_t readHighestMessageNumber();

  Console& console_;
  FileSystem& files_;
  RecordFile users_;
  RecordFile headers_;
  RecordFile index_;
  UserRecord user_;
  MessageHeader header_;
  MessageIndexEntry entry_;
};

}  // namespace zarn
