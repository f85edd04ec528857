// RemovalOnSignal: a file that goes if a signal (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGUSR2, SIGXCPU) ends the run while the object is armed.
// The temporary for ZARN.IDX is made before the marking pass; a run stopped
// during the pass removes it on the way out instead of leaving it for the
// next run to clear.
//
// The removal is the signal layer's second end action (base/signal_layer.h):
// it runs when the run really ends, after the terminal is given back, so a
// rename a signal waits for keeps its temporary. A signal that is ignored
// stays ignored and removes nothing. Made by the file system that holds the
// file (FileSystem::removalOnSignal); on Windows and in memory it arms
// nothing.
#pragma once

#include <memory>
#include <string>

namespace zarn {

namespace signalLayer {
class EndingSignalsCaught;
}

class RemovalOnSignal {
 public:
  /// Nothing is armed.
  RemovalOnSignal();
  /// Arms the removal of `name` in the folder `folder`, only while that name
  /// still is the open file `file` (POSIX descriptors).
  RemovalOnSignal(int folder, const std::string& name, int file);
  ~RemovalOnSignal();
  RemovalOnSignal(RemovalOnSignal&& other) noexcept;
  RemovalOnSignal& operator=(RemovalOnSignal&&) = delete;

  bool armed() const { return caught_ != nullptr; }
  /// Nothing is removed any more; the signals go back to what handled them.
  void disarm() noexcept;

 private:
  std::unique_ptr<signalLayer::EndingSignalsCaught> caught_;  // while armed
};

}  // namespace zarn
