// RemovalOnSignal: a file that goes if a signal (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGUSR2, SIGXCPU) ends the run while the object lives.
// The temporary for ZARN.IDX is made before the marking pass; a run stopped
// during the pass removes it on the way out instead of leaving it for the
// next run to clear.
//
// Whatever handled the signal before (the terminal display, or the default
// of ending the process) still does, right after the removal. A signal that
// is ignored stays ignored and removes nothing.
#pragma once

#include <string>

namespace zarn {

class RemovalOnSignal {
 public:
  /// Nothing is armed.
  RemovalOnSignal() = default;
  /// Arms the removal of `name` in the folder `folder`, only while that name
  /// still is the open file `file` (POSIX descriptors; -1 arms nothing).
  RemovalOnSignal(int folder, const std::string& name, int file);
  ~RemovalOnSignal() { disarm(); }
  RemovalOnSignal(const RemovalOnSignal&) = delete;
  RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;

  /// Gives the signals back to their earlier handlers; nothing is removed any more.
  void disarm() noexcept;

 private:
  bool armed_ = false;
};

}  // namespace zarn
