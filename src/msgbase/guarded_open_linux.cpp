#include "msgbase/guarded_open_linux.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string_view>
#include <vector>

#include "msgbase/unique_fd_posix.h"

namespace zarn {
namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit for one lookup
constexpr int kAttempts = 3;   // lookups when the name changes under the open

std::error_code errnoCode(int error) { return std::error_code(error, std::generic_category()); }

/// Where a name leads once its links have been followed.
struct Location {
  UniqueFd folder;                    // the folder that holds the file (a lookup-only descriptor)
  std::string leaf;                   // the file's name there; never a link when looked up
  bool exists = false;
  bool throughLink = false;
  std::vector<uid_t> requiredOwners;  // owners the file must have: those of the folders that held links
};

/// What one open asks for.
struct Request {
  int access;      // O_RDONLY, O_RDWR or O_WRONLY
  bool create;     // a missing name is created
  bool exclusive;  // only a new file will do
};

Request requestFor(OpenMode mode) {
  switch (mode) {
    case OpenMode::ReadWriteCreate: return {O_RDWR, true, false};
    case OpenMode::ReadOnly: return {O_RDONLY, false, false};
    case OpenMode::ReadCreate: return {O_RDONLY, true, false};
    case OpenMode::CreateNew: return {O_WRONLY, true, true};
  }
  return {O_RDONLY, false, false};
}

/// A descriptor that names an entry without opening it for reading or
/// writing: links, FIFOs and unreadable folders alike, and nothing waits.
int lookUp(int folder, const char* entry, int extraFlags) {
  return retried([&] { return ::openat(folder, entry, O_PATH | O_CLOEXEC | extraFlags); });
}

std::error_code statusOf(int fd, struct stat& status) {
  return ::fstat(fd, &status) == 0 ? std::error_code() : lastSystemError();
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

std::error_code linkTarget(int link, std::string& target) {
  char bytes[PATH_MAX];
  const ssize_t length = ::readlinkat(link, "", bytes, sizeof bytes);
  if (length < 0) return lastSystemError();
  if (static_cast<std::size_t>(length) == sizeof bytes) return errnoCode(ENAMETOOLONG);
  if (length == 0) return errnoCode(ENOENT);
  target.assign(bytes, static_cast<std::size_t>(length));
  return {};
}

bool ownersMatch(const std::vector<uid_t>& required, uid_t owner) {
  return std::all_of(required.begin(), required.end(), [owner](uid_t one) { return one == owner; });
}

/// A file with more than one name may have been linked into the folder by
/// whoever can write it: it must belong to the folder's owner, or the folder is root's.
std::error_code judgeHardLinks(const struct stat& file, int folder) {
  if (!S_ISREG(file.st_mode) || file.st_nlink <= 1) return {};
  struct stat holder;
  if (::fstatat(folder, ".", &holder, 0) != 0) return lastSystemError();
  if (holder.st_uid != 0 && file.st_uid != holder.st_uid) return Refusal::ForeignHardLink;
  return {};
}

std::error_code locate(int directoryFd, const std::string& name, Location& where) {
  struct stat folderStatus;
  const auto startAt = [&](int base, const char* folder) {
    const int start = lookUp(base, folder, O_DIRECTORY);
    if (start < 0) return lastSystemError();
    where.folder = UniqueFd(start);
    return statusOf(start, folderStatus);
  };
  const bool absolute = name.starts_with('/');
  if (const std::error_code error = startAt(absolute ? AT_FDCWD : directoryFd, absolute ? "/" : ".")) return error;
  std::deque<std::string> rest = componentsOf(name);
  if (rest.empty()) return errnoCode(name.empty() ? ENOENT : EISDIR);
  for (int links = 0; !rest.empty();) {
    std::string part = std::move(rest.front());
    rest.pop_front();
    UniqueFd entry(lookUp(where.folder.get(), part.c_str(), O_NOFOLLOW));
    if (!entry.valid()) {
      if (errno != ENOENT || !rest.empty()) return lastSystemError();
      where.leaf = std::move(part);
      return {};
    }
    struct stat status;
    if (const std::error_code error = statusOf(entry.get(), status)) return error;
    if (S_ISLNK(status.st_mode)) {
      if (++links > kMaxLinks) return errnoCode(ELOOP);
      const uid_t linkOwner = status.st_uid;
      if (linkOwner != 0 && linkOwner != ::geteuid() && linkOwner != folderStatus.st_uid) return Refusal::ForeignLink;
      if (folderStatus.st_uid != 0) where.requiredOwners.push_back(folderStatus.st_uid);
      where.throughLink = true;
      std::string target;  // read from the very link whose owner was checked
      if (const std::error_code error = linkTarget(entry.get(), target)) return error;
      std::deque<std::string> more = componentsOf(target);
      rest.insert(rest.begin(), more.begin(), more.end());
      if (target.starts_with('/'))
        if (const std::error_code error = startAt(AT_FDCWD, "/")) return error;
      if (rest.empty()) return errnoCode(EISDIR);
      continue;
    }
    if (rest.empty()) {
      where.leaf = std::move(part);
      where.exists = true;
      return {};
    }
    if (!S_ISDIR(status.st_mode)) return errnoCode(ENOTDIR);
    where.folder = std::move(entry);
    folderStatus = status;
  }
  return errnoCode(ENOENT);
}

/// Judges what was opened, not what a lookup saw, so that a name swapped in
/// between cannot win; then makes the descriptor an ordinary blocking one.
std::error_code judged(int opened, int folder, const std::vector<uid_t>& requiredOwners, int& fd) {
  UniqueFd file(opened);
  struct stat status;
  if (const std::error_code error = statusOf(opened, status)) return error;
  if (!S_ISREG(status.st_mode)) return Refusal::NotPlainFile;
  if (!ownersMatch(requiredOwners, status.st_uid)) return Refusal::ForeignTarget;
  if (const std::error_code error = judgeHardLinks(status, folder)) return error;
  const int flags = ::fcntl(opened, F_GETFL);
  if (flags < 0 || ::fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0) return lastSystemError();
  fd = file.release();
  return {};
}

// O_NONBLOCK: opening a named pipe would otherwise wait for a writer for
// ever; it is refused like anything else that is no plain file.
int openFlags(Request request) { return request.access | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK; }

// A new file that is to replace another stays private until given that file's mode.
mode_t creationMode(Request request) { return request.exclusive ? 0600 : 0666; }

/// Opens the entry `where` names; fd stays -1 without an error when the name
/// changed since it was looked up (it appeared, went, or became a link).
std::error_code openLocated(const Location& where, Request request, int& fd, bool& created) {
  const int folder = where.folder.get();
  const char* leaf = where.leaf.c_str();
  int opened;
  if (!where.exists) {
    if (!request.create) return errnoCode(ENOENT);
    // A dangling link is a name that exists to an open that must make the file.
    if (where.throughLink) return request.exclusive ? errnoCode(EEXIST) : Refusal::CreateThroughLink;
    opened = retried([&] { return ::openat(folder, leaf, openFlags(request) | O_CREAT | O_EXCL, creationMode(request)); });
    if (opened < 0 && errno == EEXIST && !request.exclusive) return {};
    created = opened >= 0;
  } else {
    if (request.exclusive) return errnoCode(EEXIST);
    opened = retried([&] { return ::openat(folder, leaf, openFlags(request)); });
    if (opened < 0 && (errno == ENOENT || errno == ELOOP)) return {};
  }
  if (opened < 0) return lastSystemError();
  return judged(opened, folder, where.requiredOwners, fd);
}

}  // namespace

std::error_code guardedOpen(int directoryFd, const std::string& name, OpenMode mode, int& fd, bool& created) {
  const Request request = requestFor(mode);
  created = false;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Location where;
    if (const std::error_code error = locate(directoryFd, name, where)) return error;
    fd = -1;
    if (const std::error_code error = openLocated(where, request, fd, created)) return error;
    if (fd >= 0) return {};
  }
  return Refusal::NameKeptChanging;
}

std::error_code guardedFolderOf(int directoryFd, const std::string& name, int& folder, std::string& leaf) {
  Location where;
  if (const std::error_code error = locate(directoryFd, name, where)) return error;
  if (where.throughLink && !where.exists) return Refusal::CreateThroughLink;
  if (where.exists) {
    struct stat status;
    const bool known = ::fstatat(where.folder.get(), where.leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (!known && where.throughLink) return lastSystemError();
    if (known && where.throughLink && !ownersMatch(where.requiredOwners, status.st_uid)) return Refusal::ForeignTarget;
    if (known)
      if (const std::error_code error = judgeHardLinks(status, where.folder.get())) return error;
  }
  leaf = std::move(where.leaf);
  folder = retried([&] { return ::openat(where.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  return folder < 0 ? lastSystemError() : std::error_code();
}

}  // namespace zarn
