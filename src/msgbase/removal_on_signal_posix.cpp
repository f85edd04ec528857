// The handler and the end action touch only what was set up before they were
// installed, and call only async-signal-safe functions (fstatat, fstat,
// unlinkat, sigaction, sigprocmask, raise).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iterator>

#include "msgbase/removal_on_signal.h"

#include "base/ending_signals_posix.h"
#include "base/signal_hold.h"

namespace zarn {
namespace {

constexpr const auto& kSignals = kEndingSignals;
constexpr int kCount = static_cast<int>(std::size(kSignals));
constexpr std::size_t kNameSize = 256;

// One armed removal per process: a run makes one temporary.
struct sigaction previous[kCount];
bool installed[kCount];
int folderFd = -1;
int fileFd = -1;
char fileName[kNameSize];
volatile sig_atomic_t pending = 0;  // the removal is still to be done

void removeOnce() {
  if (!pending) return;
  pending = 0;
  struct stat named, held;
  if (::fstatat(folderFd, fileName, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fileFd, &held) == 0 &&
      named.st_dev == held.st_dev && named.st_ino == held.st_ino)
    ::unlinkat(folderFd, fileName, 0);
}

void onSignal(int signal, siginfo_t* info, void* context) {
  int index = 0;
  while (index < kCount && kSignals[index] != signal) ++index;
  if (index == kCount) return;
  const struct sigaction& before = previous[index];
  // An earlier handler (the terminal display's) decides when the run ends:
  // at once, or when a hold over a header write or the save is over. The
  // removal waits for that end, which runs it; a save under way keeps its
  // temporary.
  if ((before.sa_flags & SA_SIGINFO) != 0) {
    before.sa_sigaction(signal, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(signal);
  } else {
    // The default: end the process of this very signal, without the temporary.
    removeOnce();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal);
  }
}

}  // namespace

RemovalOnSignal::RemovalOnSignal(int folder, const std::string& name, int file) {
  if (folder == -1 || file < 0 || name.size() >= kNameSize || pending) return;
  folderFd = folder;
  fileFd = file;
  std::memcpy(fileName, name.c_str(), name.size() + 1);
  pending = 1;
  setSignalEndAction(&removeOnce);
  for (int i = 0; i < kCount; ++i) {
    installed[i] = false;
    struct sigaction current {};
    if (::sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    previous[i] = current;
    struct sigaction action {};
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigfillset(&action.sa_mask);
    installed[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
  }
  armed_ = true;
}

void RemovalOnSignal::disarm() noexcept {
  if (!armed_) return;
  armed_ = false;
  pending = 0;
  setSignalEndAction(nullptr);
  for (int i = 0; i < kCount; ++i) {
    if (!installed[i]) continue;
    installed[i] = false;
    // Given back only while still ours: whoever replaced it since keeps theirs.
    struct sigaction current {};
    if (::sigaction(kSignals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
        current.sa_sigaction == onSignal)
      ::sigaction(kSignals[i], &previous[i], nullptr);
  }
}

}  // namespace zarn
