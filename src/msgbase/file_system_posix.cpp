// FileSystem on POSIX: descriptors, each call made once. Board files are
// opened through guardedOpen only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "msgbase/file_system.h"
#include "msgbase/guarded_open_linux.h"
#include "msgbase/unique_fd_posix.h"

namespace zarn {
namespace {

std::error_code resultOf(int returned) { return returned == 0 ? std::error_code() : lastSystemError(); }

int fdOf(FileHandle handle) { return handle == kCurrentFolder ? AT_FDCWD : static_cast<int>(handle.value); }

// Made once: a transfer that succeeds (twice per message) costs no call for its "no error".
const std::error_code kNoError{};

IoResult transferred(ssize_t count) {
  if (count < 0) [[unlikely]]
    return IoResult{0, lastSystemError()};
  return IoResult{static_cast<std::size_t>(count), kNoError};
}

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

class PosixFileSystem final : public FileSystem {
 public:
  std::error_code open(FileHandle folder, const std::string& name, OpenMode mode, FileHandle& file,
                       bool* created = nullptr) override {
    int fd = -1;
    bool made = false;
    const std::error_code error = guardedOpen(fdOf(folder), name, mode, fd, made);
    if (created != nullptr) *created = made;
    file = FileHandle{fd};
    return error;
  }

  IoResult readAt(FileHandle file, std::uint64_t offset, void* data, std::size_t size) override {
    if (!offsetFits(offset)) return IoResult{0, std::make_error_code(std::errc::value_too_large)};
    return transferred(::pread(fdOf(file), data, size, static_cast<off_t>(offset)));
  }

  IoResult writeAt(FileHandle file, std::uint64_t offset, const void* data, std::size_t size) override {
    if (!offsetFits(offset)) return IoResult{0, std::make_error_code(std::errc::file_too_large)};
    return transferred(::pwrite(fdOf(file), data, size, static_cast<off_t>(offset)));
  }

  std::error_code syncData(FileHandle file) override { return resultOf(::fdatasync(fdOf(file))); }

  std::error_code syncAll(FileHandle file) override { return resultOf(::fsync(fdOf(file))); }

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
    return resultOf(::fchown(fdOf(file), owner == kKeepId ? static_cast<uid_t>(-1) : static_cast<uid_t>(owner),
                             group == kKeepId ? static_cast<gid_t>(-1) : static_cast<gid_t>(group)));
  }

  std::error_code lockExclusive(FileHandle file) override { return resultOf(::flock(fdOf(file), LOCK_EX | LOCK_NB)); }

  std::error_code openFolderOf(FileHandle folder, const std::string& name, FileHandle& opened,
                               std::string& leaf) override {
    int fd = -1;
    const std::error_code error = guardedFolderOf(fdOf(folder), name, fd, leaf);
    opened = FileHandle{fd};
    return error;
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
  static PosixFileSystem files;
  return files;
}

}  // namespace zarn
