// Reliability tests: running the built zarn as a child process the way a
// nightly job would, with no controlling terminal and stdio on files, either
// freely (with a time limit) or under ptrace, stopped at every system call so
// that it can be killed at an exact point.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zarn::testing {

struct ChildRun {
  std::vector<std::string> argv;     ///< program and arguments
  std::filesystem::path directory;   ///< working directory
  std::vector<std::string> env;      ///< "NAME=value" entries added to (or overriding) the test's environment
  std::filesystem::path errorFile;   ///< standard error goes there; empty: /dev/null
  std::chrono::milliseconds timeout{30000};
  /// Called with the child's process id before it execs (runChild only).
  std::function<void(int pid)> beforeExec = nullptr;
};

struct ChildOutcome {
  bool exited = false;    ///< ended by exit(); exitStatus is valid
  int exitStatus = -1;
  int signal = 0;         ///< the signal that ended it, when it did not exit
  bool timedOut = false;  ///< killed by the runner after the time limit
};

/// Runs to the end (or the time limit) in a new session, stdin and stdout on
/// /dev/null. The program is looked up in PATH when its name has no slash.
ChildOutcome runChild(const ChildRun& run);

/// One system call as a traced child entered it.
struct SyscallEntry {
  std::uint64_t number = 0;  ///< the system call number of this architecture
  std::string path;          ///< path argument of open/openat/rename/chmod and the like, when it has one
  std::string fdPath;        ///< for calls on a descriptor: the file's name ("." for the run's directory)
};

struct TracedOutcome {
  ChildOutcome outcome;
  std::size_t calls = 0;               ///< calls counted, the killed one included
  std::vector<SyscallEntry> syscalls;  ///< every call when described, else only the killed one
  bool killed = false;                 ///< killed on entering system call number killAt
  int pid = 0;                         ///< the child's process id
};

/// Runs under ptrace, stopped by a seccomp filter on entering every system
/// call after the exec. Calls are counted from 1 at the first open of the
/// anchor path (the program's own first file: what the loader and a sanitizer
/// runtime do before it varies from run to run); calls before it are not
/// counted. With killAt > 0 the child gets SIGKILL on entering the killAt-th
/// call, so exactly the calls before it have taken effect; killAt = 0 runs it
/// to the end. describeAll records every counted call.
TracedOutcome runTraced(const ChildRun& run, const std::string& anchor, std::size_t killAt, bool describeAll = false);

/// Sanitizer options for a child: a report makes it exit 86, never 1, so it
/// cannot pass for ZARN's own failure status; leak checking off under ptrace,
/// where it cannot work.
std::vector<std::string> sanitizerEnvironment(bool traced = false);

/// True when the text holds a sanitizer report.
bool holdsSanitizerReport(const std::string& errorOutput);

}  // namespace zarn::testing
