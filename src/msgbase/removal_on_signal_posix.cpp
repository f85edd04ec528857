// The end action touches only what was set up before it was set, and calls
// only async-signal-safe functions (fstatat, fstat, unlinkat).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "base/signal_layer.h"
#include "msgbase/removal_on_signal.h"

namespace zarn {
namespace {

// One armed removal per process: a run makes one temporary.
int folderFd = -1;
int fileFd = -1;
std::unique_ptr<char[]> fileName;  // set before the end action, freed after it is cleared
std::atomic<bool> inUse{false};

void removeTemporary() {
  struct stat named, held;
  if (::fstatat(folderFd, fileName.get(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fileFd, &held) == 0 &&
      named.st_dev == held.st_dev && named.st_ino == held.st_ino)
    ::unlinkat(folderFd, fileName.get(), 0);
}

}  // namespace

RemovalOnSignal::RemovalOnSignal() = default;

RemovalOnSignal::RemovalOnSignal(int folder, const std::string& name, int file) {
  if (folder == -1 || file < 0 || inUse.exchange(true)) return;
  folderFd = folder;
  fileFd = file;
  fileName = std::make_unique<char[]>(name.size() + 1);
  std::memcpy(fileName.get(), name.c_str(), name.size() + 1);
  signalLayer::setEndAction(signalLayer::EndAction::RemoveTemporary, &removeTemporary);
  caught_ = std::make_unique<signalLayer::EndingSignalsCaught>();
}

RemovalOnSignal::~RemovalOnSignal() { disarm(); }

RemovalOnSignal::RemovalOnSignal(RemovalOnSignal&& other) noexcept : caught_(std::move(other.caught_)) {}

void RemovalOnSignal::disarm() noexcept {
  if (!caught_) return;
  signalLayer::setEndAction(signalLayer::EndAction::RemoveTemporary, nullptr);
  caught_.reset();
  fileName.reset();
  inUse.store(false);
}

}  // namespace zarn
