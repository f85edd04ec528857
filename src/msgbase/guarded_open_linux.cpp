#include "msgbase/guarded_open_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string_view>

#include "base/run_error.h"

namespace zarn {
namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit for one lookup
constexpr int kAttempts = 3;   // lookups when the name changes under the open
constexpr const char* kForeignLink = "refusing to follow a symbolic link owned by another user";
constexpr const char* kForeignTarget = "refusing to follow a symbolic link to a file of another user";
constexpr const char* kCreateThroughLink = "refusing to create a file through a symbolic link";
constexpr const char* kForeignHardLink =
    "refusing a file with more than one hard link that the owner of its folder does not own";

[[noreturn]] void fail(const std::string& name, int error) { throw RunError(name, std::strerror(error)); }

/// A system call made again while a signal interrupts it (-1 with EINTR).
template <typename Call>
auto retriedOnEintr(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

/// A descriptor that names an entry without opening it for reading or writing:
/// links, FIFOs and unreadable folders alike, and nothing waits.
UniqueFd lookUp(int folder, const char* entry, int extraFlags) {
  return UniqueFd(retriedOnEintr([&] { return ::openat(folder, entry, O_PATH | O_CLOEXEC | extraFlags); }));
}

struct stat statusOf(int fd, const std::string& name) {
  struct stat status;
  if (::fstat(fd, &status) != 0) fail(name, errno);
  return status;
}

std::deque<std::string> componentsOf(std::string_view path) {
  std::deque<std::string> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return parts;
}

std::string linkTarget(int link, const std::string& name) {
  char target[PATH_MAX];
  const ssize_t length = ::readlinkat(link, "", target, sizeof target);
  if (length < 0) fail(name, errno);
  if (static_cast<std::size_t>(length) == sizeof target) fail(name, ENAMETOOLONG);
  if (length == 0) fail(name, ENOENT);
  return std::string(target, static_cast<std::size_t>(length));
}

bool linkOwnerAllowed(uid_t linkOwner, uid_t folderOwner) {
  return linkOwner == 0 || linkOwner == ::geteuid() || linkOwner == folderOwner;
}

/// What one open asks for.
struct Request {
  int access;      // O_RDONLY, O_RDWR or O_WRONLY
  bool create;     // a missing name is created
  bool exclusive;  // only a new file will do
};

constexpr Request kNewFile{O_WRONLY, true, true};

Request requestFor(OpenMode mode) {
  switch (mode) {
    case OpenMode::ReadWriteCreate: return {O_RDWR, true, false};
    case OpenMode::ReadOnly: return {O_RDONLY, false, false};
    case OpenMode::ReadCreate: return {O_RDONLY, true, false};
  }
  return {O_RDONLY, false, false};
}

/// The owner of the folder `folder` (AT_FDCWD: the current directory).
uid_t folderOwner(int folder, const std::string& name) {
  struct stat status;
  if (::fstatat(folder, ".", &status, 0) != 0) fail(name, errno);
  return status.st_uid;
}

/// The hard-link rule, the link rule's for a symbolic link's target: a file
/// with more than one name may have been linked into the folder by whoever
/// can write it, so it is used only where it belongs to the folder's owner,
/// or the folder is root's.
void judgeHardLinks(const struct stat& file, int folder, const std::string& name) {
  if (!S_ISREG(file.st_mode) || file.st_nlink <= 1) return;
  const uid_t owner = folderOwner(folder, name);
  if (owner != 0 && file.st_uid != owner) throw RunError(name, kForeignHardLink);
}

bool ownersMatch(const std::vector<uid_t>& required, uid_t owner) {
  return std::all_of(required.begin(), required.end(), [owner](uid_t one) { return one == owner; });
}

// O_NONBLOCK: opening a named pipe would otherwise wait for a writer for
// ever; it is refused below like anything else that is no plain file.
int openFlags(Request request) { return request.access | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK; }

// A new file that is to replace another stays private until it has been
// given that file's mode.
mode_t creationMode(Request request) { return request.exclusive ? 0600 : 0666; }

/// Judges what was opened, not what a lookup saw, so that a name swapped in
/// between cannot win; then makes the descriptor an ordinary blocking one.
int judged(int fd, int folder, const std::vector<uid_t>& requiredOwners, const std::string& name) {
  UniqueFd opened(fd);
  const struct stat status = statusOf(fd, name);
  if (!S_ISREG(status.st_mode)) throw RunError(name, "not a plain file");
  if (!ownersMatch(requiredOwners, status.st_uid)) throw RunError(name, kForeignTarget);
  judgeHardLinks(status, folder, name);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) fail(name, errno);
  return opened.release();
}

/// A name of the folder itself that is no link: one open, as for any board
/// file that is where it should be. -1 when the name is a link.
int openPlainName(int directoryFd, const std::string& name, Request request) {
  int flags = openFlags(request);
  if (request.create) flags |= O_CREAT;  // with O_NOFOLLOW: never through a link
  if (request.exclusive) flags |= O_EXCL;
  const int fd = retriedOnEintr([&] { return ::openat(directoryFd, name.c_str(), flags, creationMode(request)); });
  if (fd < 0 && errno == ELOOP) return -1;
  if (fd < 0) fail(name, errno);
  return judged(fd, directoryFd, {}, name);
}

/// Opens the entry that `where` names; -1 when the name changed since it was
/// looked up (it appeared, went, or became a link), so the lookup is repeated.
int openLocated(const GuardedLocation& where, Request request, const std::string& name) {
  const int common = openFlags(request);
  int fd;
  if (!where.exists) {
    if (!request.create) fail(name, ENOENT);
    if (where.throughLink) throw RunError(name, kCreateThroughLink);
    fd = retriedOnEintr([&] {
      return ::openat(where.folder.get(), where.leaf.c_str(), common | O_CREAT | O_EXCL, creationMode(request));
    });
    if (fd < 0 && errno == EEXIST && !request.exclusive) return -1;
  } else {
    if (request.exclusive) fail(name, EEXIST);
    fd = retriedOnEintr([&] { return ::openat(where.folder.get(), where.leaf.c_str(), common); });
    if (fd < 0 && (errno == ENOENT || errno == ELOOP)) return -1;
  }
  if (fd < 0) fail(name, errno);
  return judged(fd, where.folder.get(), where.requiredOwners, name);
}

bool isPlainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

int openGuarded(int directoryFd, const std::string& name, Request request) {
  if (isPlainName(name)) {
    const int fd = openPlainName(directoryFd, name, request);
    if (fd >= 0) return fd;
  }
  for (int attempt = 1;; ++attempt) {
    const GuardedLocation where = locateGuarded(directoryFd, name);
    const int fd = openLocated(where, request, name);
    if (fd >= 0) return fd;
    if (attempt == kAttempts) throw RunError(name, "the name kept changing while it was opened");
  }
}

}  // namespace

GuardedLocation locateGuarded(int directoryFd, const std::string& name) {
  GuardedLocation where;
  struct stat folderStatus;
  const auto startAt = [&](int base, const char* folder) {
    UniqueFd start = lookUp(base, folder, O_DIRECTORY);
    if (!start.valid()) fail(name, errno);
    where.folder = std::move(start);
    folderStatus = statusOf(where.folder.get(), name);
  };
  startAt(name.starts_with('/') ? AT_FDCWD : directoryFd, name.starts_with('/') ? "/" : ".");

  std::deque<std::string> rest = componentsOf(name);
  if (rest.empty()) fail(name, name.empty() ? ENOENT : EISDIR);
  int links = 0;
  while (!rest.empty()) {
    std::string part = std::move(rest.front());
    rest.pop_front();
    UniqueFd entry = lookUp(where.folder.get(), part.c_str(), O_NOFOLLOW);
    if (!entry.valid()) {
      if (errno != ENOENT || !rest.empty()) fail(name, errno);
      where.leaf = std::move(part);
      return where;
    }
    const struct stat status = statusOf(entry.get(), name);
    if (S_ISLNK(status.st_mode)) {
      if (++links > kMaxLinks) fail(name, ELOOP);
      if (!linkOwnerAllowed(status.st_uid, folderStatus.st_uid)) throw RunError(name, kForeignLink);
      if (folderStatus.st_uid != 0) where.requiredOwners.push_back(folderStatus.st_uid);
      where.throughLink = true;
      // Read from the very link whose owner was checked.
      const std::string target = linkTarget(entry.get(), name);
      std::deque<std::string> more = componentsOf(target);
      rest.insert(rest.begin(), more.begin(), more.end());
      if (target.starts_with('/')) startAt(AT_FDCWD, "/");
      if (rest.empty()) fail(name, EISDIR);
      continue;
    }
    if (rest.empty()) {
      where.leaf = std::move(part);
      where.exists = true;
      return where;
    }
    if (!S_ISDIR(status.st_mode)) fail(name, ENOTDIR);
    where.folder = std::move(entry);
    folderStatus = status;
  }
  fail(name, ENOENT);  // not reached: the loop returns on the last component
}

bool ownerAllowed(const GuardedLocation& location, uid_t owner) { return ownersMatch(location.requiredOwners, owner); }

int openFolderOf(int directoryFd, const std::string& name, std::string& leaf) {
  const auto openFolder = [&](int base) {
    const int folder = retriedOnEintr([&] { return ::openat(base, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (folder < 0) fail(name, errno);
    return folder;
  };
  struct stat status;
  if (isPlainName(name) && ::fstatat(directoryFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISLNK(status.st_mode)) {
    judgeHardLinks(status, directoryFd, name);
    leaf = name;
    return openFolder(directoryFd);
  }
  GuardedLocation where = locateGuarded(directoryFd, name);
  // The file a rename will replace, or create, at the end of the links is
  // judged as an open of it would be: a link may not lead a save onto a file
  // of a more privileged user, nor make one.
  if (where.throughLink) {
    if (!where.exists) throw RunError(name, kCreateThroughLink);
    if (::fstatat(where.folder.get(), where.leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) fail(name, errno);
    if (!ownerAllowed(where, status.st_uid)) throw RunError(name, kForeignTarget);
    judgeHardLinks(status, where.folder.get(), name);
  } else if (where.exists && ::fstatat(where.folder.get(), where.leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    judgeHardLinks(status, where.folder.get(), name);
  }
  leaf = std::move(where.leaf);
  return openFolder(where.folder.get());
}

int guardedOpen(int directoryFd, const std::string& name, OpenMode access) {
  return openGuarded(directoryFd, name, requestFor(access));
}

int guardedCreate(int directoryFd, const std::string& name) { return openGuarded(directoryFd, name, kNewFile); }

}  // namespace zarn
