// RemovalOnSignal: a file that goes if a signal (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGUSR2, SIGXCPU) ends the run while the object lives.
// The temporary for ZARN.IDX is made before the marking pass; a run stopped
// during the pass removes it on the way out instead of leaving it for the
// next run to clear.
//
// Whatever handled the signal before still does. Where that is the default
// of ending the process, the removal comes right before. Where it is a
// handler (the terminal display's, which may hold the end until a header
// write or the save is over), the removal is the run's end action
// (runSignalEndAction), done when the run really ends, so a save a signal
// waits for keeps its temporary. A signal that is ignored stays ignored and
// removes nothing.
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
