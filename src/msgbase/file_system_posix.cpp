// FileSystem on Linux: descriptors, each call made once. A name is followed
// through symbolic and hard links only by the rules the manual gives.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "msgbase/file_system.h"

namespace zarn {
namespace {

/// One descriptor, closed when its owner goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

std::error_code resultOf(int returned) { return returned == 0 ? std::error_code() : lastSystemError(); }

// AT_FDCWD means the current folder only to the calls that take a folder and a name. fsync and
// fcntl cannot use it, so list and syncFolder open "." themselves.
int fdOf(FileHandle handle) { return handle == kCurrentFolder ? AT_FDCWD : static_cast<int>(handle.value); }

// Made once: a transfer that succeeds (twice per message) costs no call for its "no error".
const std::error_code kNoError{};

IoResult transferred(ssize_t count) {
  if (count < 0) [[unlikely]]
    return IoResult{0, lastSystemError()};
  return IoResult{static_cast<std::size_t>(count), kNoError};
}

// off_t is signed, so an offset above its maximum would turn negative in the cast. With a 64-bit
// off_t, 2^63 is the first one refused.
bool offsetFits(std::uint64_t offset) {
  return offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
}

FileType typeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Directory;
  if (S_ISLNK(mode)) return FileType::Link;
  return FileType::Other;
}

FileStatus statusOf(const struct stat& info) {
  return FileStatus{.device = static_cast<std::uint64_t>(info.st_dev), .inode = static_cast<std::uint64_t>(info.st_ino),
                    .type = typeOf(info.st_mode), .mode = static_cast<std::uint32_t>(info.st_mode & 07777),
                    .owner = static_cast<std::uint32_t>(info.st_uid), .group = static_cast<std::uint32_t>(info.st_gid),
                    .size = static_cast<std::uint64_t>(info.st_size),
                    .links = static_cast<std::uint64_t>(info.st_nlink),
                    .modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

/// What only a look by name tells: whether something is mounted on `name`
/// (a file bind-mounted over it, say), and whether it is immutable or
/// append-only. Linux says so for the root of every mount, bind mounts of
/// the same file system included; elsewhere, or on a kernel that cannot
/// say, a device other than the folder's is the sign of a mount.
void markUnreplaceable(int folder, const std::string& name, const struct stat& info, FileStatus& out) {
#ifdef __linux__
  struct statx extended {};
  if (::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, 0, &extended) == 0) {
    const auto attributes = extended.stx_attributes & extended.stx_attributes_mask;
    out.immutable = (attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0;
    out.mountPoint = (attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    if (extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return;
  }
#endif
  struct stat holder {};
  out.mountPoint = ::fstatat(folder, ".", &holder, 0) == 0 && holder.st_dev != info.st_dev;
}

/// A descriptor of the folder's own, for the calls that take one over or need one.
int ownFolder(FileHandle folder) {
  if (folder == kCurrentFolder) return retried([] { return ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  return ::fcntl(fdOf(folder), F_DUPFD_CLOEXEC, 0);
}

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

std::error_code statOf(int fd, struct stat& status) {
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
    return statOf(start, folderStatus);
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
    if (const std::error_code error = statOf(entry.get(), status)) return error;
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
std::error_code judged(int opened, int folder, const std::vector<uid_t>& requiredOwners, FileHandle& file) {
  UniqueFd held(opened);
  struct stat status;
  if (const std::error_code error = statOf(opened, status)) return error;
  if (!S_ISREG(status.st_mode)) return Refusal::NotPlainFile;
  if (!ownersMatch(requiredOwners, status.st_uid)) return Refusal::ForeignTarget;
  if (const std::error_code error = judgeHardLinks(status, folder)) return error;
  const int flags = ::fcntl(opened, F_GETFL);
  if (flags < 0 || ::fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0) return lastSystemError();
  file = FileHandle{held.release()};
  return {};
}

// O_NONBLOCK: opening a named pipe would otherwise wait for a writer for
// ever; it is refused like anything else that is no plain file.
int openFlags(Request request) { return request.access | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK; }

// A new file that is to replace another stays private until given that file's mode.
mode_t creationMode(Request request) { return request.exclusive ? 0600 : 0666; }

/// Opens the entry `where` names; `file` stays closed without an error when
/// the name changed since it was looked up (it appeared, went, or became a link).
std::error_code openLocated(const Location& where, Request request, FileHandle& file, bool* created) {
  const int folder = where.folder.get();
  const char* leaf = where.leaf.c_str();
  int opened;
  if (!where.exists) {
    if (!request.create) return errnoCode(ENOENT);
    // A dangling link is a name that exists to an open that must make the file.
    if (where.throughLink) return request.exclusive ? errnoCode(EEXIST) : Refusal::CreateThroughLink;
    opened = retried([&] { return ::openat(folder, leaf, openFlags(request) | O_CREAT | O_EXCL, creationMode(request)); });
    if (opened < 0 && errno == EEXIST && !request.exclusive) return {};
    if (created != nullptr) *created = opened >= 0;
  } else {
    if (request.exclusive) return errnoCode(EEXIST);
    opened = retried([&] { return ::openat(folder, leaf, openFlags(request)); });
    if (opened < 0 && (errno == ENOENT || errno == ELOOP)) return {};
  }
  if (opened < 0) return lastSystemError();
  return judged(opened, folder, where.requiredOwners, file);
}

class PosixFileSystem final : public FileSystem {
 public:
  /// CreateNew never through a link.
  std::error_code open(FileHandle folder, const std::string& name, OpenMode mode, FileHandle& file,
                       bool* created = nullptr) override {
    const Request request = requestFor(mode);
    if (created != nullptr) *created = false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      Location where;
      if (const std::error_code error = locate(fdOf(folder), name, where)) return error;
      file = kNoFile;
      if (const std::error_code error = openLocated(where, request, file, created)) return error;
      if (file.isOpen()) return {};
    }
    return Refusal::NameKeptChanging;
  }

  IoResult readAt(FileHandle file, std::uint64_t offset, void* data, std::size_t size) override {
    if (!offsetFits(offset)) return IoResult{0, std::make_error_code(std::errc::value_too_large)};
    // pread and pwrite leave the descriptor's position alone, so these transfers can be mixed with
    // read and write, which move it.
    return transferred(::pread(fdOf(file), data, size, static_cast<off_t>(offset)));
  }

  IoResult writeAt(FileHandle file, std::uint64_t offset, const void* data, std::size_t size) override {
    if (!offsetFits(offset)) return IoResult{0, std::make_error_code(std::errc::file_too_large)};
    return transferred(::pwrite(fdOf(file), data, size, static_cast<off_t>(offset)));
  }

  // fdatasync may leave out metadata such as times, but it does write what is needed to read the
  // data back, a changed size included.
  std::error_code syncData(FileHandle file) override { return resultOf(::fdatasync(fdOf(file))); }

  std::error_code syncAll(FileHandle file) override { return resultOf(::fsync(fdOf(file))); }

  // Do not repeat a failed close: Linux frees the descriptor even then, and its number may already
  // belong to another open file.
  std::error_code close(FileHandle file) override { return resultOf(::close(fdOf(file))); }

  std::error_code statusOfFile(FileHandle file, FileStatus& out) override {
    struct stat info {};
    if (::fstat(fdOf(file), &info) != 0) return lastSystemError();
    out = statusOf(info);
    return {};
  }

  std::error_code setMode(FileHandle file, std::uint32_t mode) override {
    return resultOf(::fchmod(fdOf(file), static_cast<mode_t>(mode & 07777)));
  }

  std::error_code setOwner(FileHandle file, std::uint32_t owner, std::uint32_t group) override {
    // An id of -1 tells fchown to leave that one unchanged, so kKeepId is translated for each of
    // the two separately.
    return resultOf(::fchown(fdOf(file), owner == kKeepId ? static_cast<uid_t>(-1) : static_cast<uid_t>(owner),
                             group == kKeepId ? static_cast<gid_t>(-1) : static_cast<gid_t>(group)));
  }

  // LOCK_NB makes a held lock an immediate error instead of a wait. flock ties the lock to the
  // open file, so a second open in the same process is refused too.
  std::error_code lockExclusive(FileHandle file) override { return resultOf(::flock(fdOf(file), LOCK_EX | LOCK_NB)); }

  /// The file there is judged as an open of it would be: a link may not
  /// lead a save onto another user's file, nor make one.
  std::error_code openFolderOf(FileHandle folder, const std::string& name, FileHandle& opened,
                               std::string& leaf) override {
    Location where;
    if (const std::error_code error = locate(fdOf(folder), name, where)) return error;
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
    const int fd = retried([&] { return ::openat(where.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return lastSystemError();
    opened = FileHandle{fd};
    return {};
  }

  std::error_code statusOfName(FileHandle folder, const std::string& name, FileStatus& out) override {
    struct stat info {};
    if (::fstatat(fdOf(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return lastSystemError();
    out = statusOf(info);
    markUnreplaceable(fdOf(folder), name, info, out);
    return {};
  }

  std::error_code rename(FileHandle folder, const std::string& from, const std::string& to) override {
    return resultOf(::renameat(fdOf(folder), from.c_str(), fdOf(folder), to.c_str()));
  }

  std::error_code remove(FileHandle folder, const std::string& name) override {
    // With flags of 0 this removes files and links but refuses a directory.
    return resultOf(::unlinkat(fdOf(folder), name.c_str(), 0));
  }

  std::error_code list(FileHandle folder, std::vector<std::string>& names) override {
    const int copy = ownFolder(folder);  // fdopendir takes it over
    if (copy < 0) return lastSystemError();
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
      const std::error_code error = lastSystemError();
      ::close(copy);
      return error;
    }
    ::rewinddir(listing);  // a duplicated descriptor shares the folder's read position
    names.clear();
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
      errno = 0;
    }
    const std::error_code error = errno != 0 ? lastSystemError() : std::error_code();
    ::closedir(listing);
    return error;
  }

  std::error_code syncFolder(FileHandle folder) override {
    if (folder != kCurrentFolder) return resultOf(::fsync(fdOf(folder)));
    const UniqueFd own(ownFolder(folder));
    if (!own.valid()) return lastSystemError();
    return resultOf(::fsync(own.get()));
  }
};

}  // namespace

FileSystem& systemFileSystem() {
  // Made on the first call and shared by all callers; the class has no data members, so they share
  // no state through it.
  static PosixFileSystem files;
  return files;
}

}  // namespace zarn
