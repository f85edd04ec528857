#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "driver/run_error.h"
#include "msgbase/file_replace.h"

namespace zarn {
namespace {

std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string resolveLinks(const std::string& path) {
  std::string current = path;
  // A loop of links ends in the system's own limit; a bounded walk is enough.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    char target[PATH_MAX];
    const ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
    if (length < 0) throw RunError("readlink " + current);
    std::string next(target, static_cast<std::size_t>(length));
    if (next.empty() || next[0] != '/') {
      const std::string dir = directoryOf(current);
      next = (dir == "." && current.find('/') == std::string::npos) ? next : dir + "/" + next;
    }
    current = next;
  }
  throw RunError("too many symbolic links: " + path);
}

std::string temporaryNameFor(const std::string& path) {
  return path + "." + std::to_string(static_cast<long>(getpid())) + ".tmp";
}

void removeStaleTemporaries(const std::string& path) noexcept {
  const std::string dir = directoryOf(path);
  const std::string prefix = baseNameOf(path) + ".";
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name.size() <= prefix.size() + 4 || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - 4) != ".tmp")
      continue;
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos || digits.size() > 9) continue;
    const long pid = std::strtol(std::string(digits).c_str(), nullptr, 10);
    if (pid <= 0) continue;
    // Only files of processes that are gone: a running ZARN keeps its own.
    // One named for this process was left by a dead run whose pid we got
    // again (after a restart); ours is made only after this clean-up.
    const bool ours = pid == static_cast<long>(getpid());
    if (!ours && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
    removeQuietly(dir + "/" + std::string(name));
  }
  closedir(listing);
}

void copyPermissions(const std::string& from, const std::string& to) {
  struct stat info {};
  if (stat(from.c_str(), &info) != 0) return;
  if (chmod(to.c_str(), info.st_mode & 07777) != 0) throw RunError("chmod " + to);
}

void replaceFile(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) throw RunError("rename " + from);
  const int dir = open(directoryOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) throw RunError("open directory of " + to);
  const int synced = fsync(dir);
  const int error = errno;
  close(dir);
  // Some file systems cannot sync a directory (EINVAL): the rename stands.
  // Any other failure is reported; the new file is complete all the same.
  if (synced != 0 && error != EINVAL && error != ENOTSUP) throw RunError("fsync directory of " + to);
}

void removeQuietly(const std::string& path) noexcept { unlink(path.c_str()); }

}  // namespace zarn
