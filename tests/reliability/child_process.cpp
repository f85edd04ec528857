/*
 * Runs a program in a forked child in one of two ways and turns its wait status into a
 * ChildOutcome. Both ways build the argument and environment arrays before the fork; the child
 * then sets up its session, directory and streams and execs. The free run polls for the end and
 * kills the child at the time limit. The traced run resumes the child from one system call stop to
 * the next, counts calls from the opening of the anchor path, and can kill it at a chosen one.
 */
#include "reliability/child_process.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zarn::testing {
namespace {

/// argv and envp as the exec wants them, built before the fork.
struct ExecImage {
  std::vector<std::string> argStrings;
  std::vector<std::string> envStrings;
  // These pointers refer to the characters held in argStrings and envStrings, so both vectors must
  // be final before they are filled, and a copy of the struct would still point into the original.
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string directory;
  std::string errorFile;

  explicit ExecImage(const ChildRun& run) : argStrings(run.argv), directory(run.directory.string()),
                                            errorFile(run.errorFile.string()) {
    if (argStrings.empty()) throw std::invalid_argument("no program to run");
    // Compares up to and including the equals sign, so an extra PATH=/x replaces the inherited
    // PATH entry but leaves PATHS=/y alone.
    auto overridden = [&](std::string_view entry) {
      const std::string_view name = entry.substr(0, entry.find('=') + 1);
      return std::any_of(run.env.begin(), run.env.end(),
                         [&](const std::string& extra) { return std::string_view(extra).substr(0, name.size()) == name; });
    };
    for (char** e = environ; *e != nullptr; ++e)
      if (!overridden(*e)) envStrings.emplace_back(*e);
    envStrings.insert(envStrings.end(), run.env.begin(), run.env.end());
    for (std::string& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
};

/// In the child: from the exec on, every system call stops for the tracer
/// (one stop per call, half what PTRACE_SYSCALL costs). The exec itself is let
/// through: the tracer asks for these stops only after it.
bool stopAtEveryCall() {
  // The filter loads the call number; on execve it falls through to the allow, otherwise it skips
  // one step to the trace. A traced call fails with ENOSYS while no tracer has asked for seccomp
  // stops, so the exec has to pass. Later execve calls of the program pass as well and are not
  // counted.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_execve, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

/// In the child: a session of its own (so no controlling terminal), the
/// standard streams on /dev/null and the error file, then the exec.
[[noreturn]] void execChild(ExecImage& image, bool traced) {
  setsid();
  // The directory changes before the error file is opened, so a relative errorFile is taken from
  // the run's directory.
  if (chdir(image.directory.c_str()) != 0) _exit(126);
  const int null = open("/dev/null", O_RDWR);
  const int error = image.errorFile.empty() ? null : open(image.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (null < 0 || error < 0) _exit(126);
  dup2(null, 0);
  dup2(null, 1);
  dup2(error, 2);
  // A descriptor of 0 to 2 here is itself one of the standard streams and must stay open; error
  // may also be the same descriptor as null, which must not be closed twice.
  if (null > 2) close(null);
  if (error > 2 && error != null) close(error);
  if (traced && (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || !stopAtEveryCall())) _exit(125);
  // The PATH search is for a wrapper (valgrind) named without its directory.
  execvpe(image.argv[0], image.argv.data(), image.envp.data());
  _exit(127);
}

ChildOutcome outcomeOf(int status) {
  ChildOutcome outcome;
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

// Copies whole words until a zero byte; the eight characters of ZARN.IDX take a second 8-byte word
// for the terminator. An unreadable address ends the text where it is, empty for a null pointer,
// and reading stops at 4096 characters.
std::string readChildString(pid_t pid, std::uint64_t address) {
  std::string text;
  while (text.size() < 4096) {
    // PTRACE_PEEKDATA returns the word itself, so -1 may be data and only errno tells a failure.
    errno = 0;
    const long word = ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(address + text.size()), nullptr);
    if (errno != 0) break;
    char bytes[sizeof word];
    std::memcpy(bytes, &word, sizeof word);
    for (char c : bytes) {
      if (c == '\0') return text;
      text += c;
    }
  }
  return text;
}

/// Which argument of a call names a path, or -1.
int pathArgument(std::uint64_t number) {
  // The older calls are guarded because some architectures have only the "at" forms, where
  // argument 0 is a directory descriptor and the path comes second. For renames this is the old
  // name.
  switch (number) {
#ifdef SYS_open
    case SYS_open:
#endif
#ifdef SYS_rename
    case SYS_rename:
#endif
#ifdef SYS_chmod
    case SYS_chmod:
#endif
#ifdef SYS_unlink
    case SYS_unlink:
#endif
#ifdef SYS_stat
    case SYS_stat:
#endif
#ifdef SYS_lstat
    case SYS_lstat:
#endif
#ifdef SYS_readlink
    case SYS_readlink:
#endif
      return 0;
    case SYS_openat:
    case SYS_renameat:
#ifdef SYS_renameat2
    case SYS_renameat2:
#endif
    case SYS_fchmodat:
    case SYS_unlinkat:
    case SYS_newfstatat:
    case SYS_readlinkat:
      return 1;
    default:
      return -1;
  }
}

bool takesDescriptor(std::uint64_t number) {
  switch (number) {
    case SYS_read:
    case SYS_pread64:
    case SYS_write:
    case SYS_pwrite64:
    case SYS_fsync:
    case SYS_fdatasync:
    case SYS_close:
    case SYS_fstat:
    case SYS_getdents64:
    case SYS_lseek:
    case SYS_fchmod:
    case SYS_fchown:
    case SYS_flock:
      return true;
    default:
      return false;
  }
}

bool opensFile(std::uint64_t number) {
#ifdef SYS_open
  if (number == SYS_open) return true;
#endif
  return number == SYS_openat;
}

// Follows the child's /proc link for the descriptor; a number that is not open gives an empty
// string. The directory is compared as a file, not by spelling, so a path through a symbolic link
// still gives ".".
std::string fileNameOf(pid_t pid, std::uint64_t fd, const std::filesystem::path& directory) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
  if (error) return {};
  if (std::filesystem::equivalent(target, directory, error)) return ".";
  return target.filename().string();
}

SyscallEntry describeCall(pid_t pid, const std::filesystem::path& directory) {
  __ptrace_syscall_info info{};
  if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0 ||
      info.op != PTRACE_SYSCALL_INFO_SECCOMP)
    throw std::runtime_error("PTRACE_GET_SYSCALL_INFO failed");
  SyscallEntry entry;
  entry.number = info.seccomp.nr;
  if (const int arg = pathArgument(entry.number); arg >= 0) entry.path = readChildString(pid, info.seccomp.args[arg]);
  if (takesDescriptor(entry.number)) entry.fdPath = fileNameOf(pid, info.seccomp.args[0], directory);
  // A file's window mapped: its descriptor is the fifth argument (-1 for memory alone).
  if (entry.number == SYS_mmap && static_cast<int>(info.seccomp.args[4]) >= 0)
    entry.fdPath = fileNameOf(pid, info.seccomp.args[4], directory);
  return entry;
}

}  // namespace

ChildOutcome runChild(const ChildRun& run) {
  ExecImage image(run);
  int go[2] = {-1, -1};  // the child waits on it until beforeExec is done
  if (run.beforeExec && pipe(go) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (run.beforeExec) {
      char byte = 0;
      close(go[1]);
      // The child closed its own write end, so if the parent goes away the read returns 0 and the
      // child exits instead of waiting for ever.
      if (read(go[0], &byte, 1) != 1) _exit(124);
      close(go[0]);
    }
    execChild(image, false);
  }
  if (run.beforeExec) {
    close(go[0]);
    run.beforeExec(pid);
    [[maybe_unused]] const ssize_t sent = write(go[1], "x", 1);
    close(go[1]);
  }

  const auto deadline = std::chrono::steady_clock::now() + run.timeout;
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return outcomeOf(status);
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    // Checked after waitpid, so a child that has already ended is reported by its own status even
    // past the limit.
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ChildOutcome outcome = outcomeOf(status);
      outcome.timedOut = true;
      return outcome;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
}

TracedOutcome runTraced(const ChildRun& run, const std::string& anchor, std::size_t killAt, bool describeAll) {
  ExecImage image(run);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) execChild(image, true);

  TracedOutcome traced;
  traced.pid = pid;
  int status = 0;
  // The first stop is the SIGTRAP that follows the exec.
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    traced.outcome = outcomeOf(status);
    return traced;
  }
  // Must be set at this stop, before the program makes its first call; PTRACE_O_EXITKILL also ends
  // the child if the test process dies.
  if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL)) != 0)
    throw std::runtime_error("PTRACE_SETOPTIONS failed");

  int deliver = 0;
  for (;;) {
    if (ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver))) != 0)
      throw std::runtime_error("PTRACE_CONT failed");
    deliver = 0;
    if (waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed");
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      traced.outcome = outcomeOf(status);
      return traced;
    }
    if (!WIFSTOPPED(status)) continue;
    // A seccomp stop carries its event number above SIGTRAP; a plain SIGTRAP lacks it and is
    // delivered as a signal.
    if (status >> 8 != (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
      deliver = WSTOPSIG(status);  // an ordinary signal: hand it on
      continue;
    }
    // Until the anchor is opened, every seccomp stop has to be described to see its path, which
    // must equal anchor character for character. That open is then counted as call 1.
    if (traced.calls == 0) {
      const SyscallEntry call = describeCall(pid, run.directory);
      if (!opensFile(call.number) || call.path != anchor) continue;
    }
    ++traced.calls;
    const bool killNow = killAt != 0 && traced.calls == killAt;
    // Described before the kill, since the child's memory and descriptors are gone afterwards.
    // With killAt 3, the anchor's open and the call after it have run and the third has not.
    if (describeAll || killNow) traced.syscalls.push_back(describeCall(pid, run.directory));
    if (killNow) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
      }
      traced.outcome = outcomeOf(status);
      traced.killed = true;
      return traced;
    }
  }
}

std::vector<std::string> sanitizerEnvironment(bool traced) {
  // UBSan would go on after a report by default, so halt_on_error is needed for its exit status of
  // 86 to appear.
  return {
      std::string("ASAN_OPTIONS=exitcode=86:abort_on_error=0:verify_asan_link_order=0") +
          (traced ? ":detect_leaks=0" : ""),
      "UBSAN_OPTIONS=exitcode=86:halt_on_error=1:print_stacktrace=1",
      "LSAN_OPTIONS=exitcode=86",
  };
}

bool holdsSanitizerReport(const std::string& errorOutput) {
  return errorOutput.find("Sanitizer") != std::string::npos || errorOutput.find("runtime error:") != std::string::npos;
}

}  // namespace zarn::testing
