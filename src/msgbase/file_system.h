// FileSystem: the calls ZARN makes on files and folders, abstract so that the
// tests can hold a board in memory (tests/support/file_system_fake.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "base/system_call.h"

namespace zarn {

/// An open file or folder: a descriptor on POSIX, a HANDLE on Windows.
struct FileHandle {
  std::intptr_t value = -1;

  bool isOpen() const { return value != -1; }
  friend bool operator==(FileHandle, FileHandle) = default;
};

inline constexpr FileHandle kNoFile{-1};
/// The current directory, open for as long as the process runs.
inline constexpr FileHandle kCurrentFolder{-100};
/// An owner or group that setOwner leaves as it is.
inline constexpr std::uint32_t kKeepId = 0xFFFFFFFFu;

enum class OpenMode {
  ReadWriteCreate,  // a missing file is created empty
  ReadOnly,         // an existing file
  ReadCreate,       // read only; a missing file is created empty
  CreateNew,        // write only; a name that exists, even as a dangling link, is refused; mode 0600
};

/// Fewer bytes than asked at the end of the file, or when the system cuts the call short.
struct IoResult {
  std::size_t count = 0;
  std::error_code error;
};

inline bool isInterrupted(const IoResult& result) { return isInterrupted(result.error); }

enum class FileType { Regular, Directory, Link, Other };

/// A field a platform has no such thing for stays 0.
struct FileStatus {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  FileType type = FileType::Other;
  std::uint32_t mode = 0;    // 07777; on Windows the hidden, system and archive attributes
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint64_t size = 0;
  std::uint64_t links = 1;   // names the file has; 0: removed, open only
  std::int64_t modified = 0; // last write, in nanoseconds by the file system's own clock
  bool mountPoint = false;   // these three by name only: no rename replaces such a file
  bool readOnly = false;     // Windows' attribute
  bool immutable = false;    // Linux's immutable or append-only attribute

  bool sameFileAs(const FileStatus& other) const { return device == other.device && inode == other.inode; }
};

/// Whether lockExclusive failed because another handle holds the lock.
bool isLockHeld(const std::error_code& error);

/// What ZARN itself refuses to open, and a rename held up for good; its message() is the reason.
enum class Refusal {
  NotPlainFile = 1,
  ForeignLink,
  ForeignTarget,
  CreateThroughLink,
  ForeignHardLink,
  NameKeptChanging,
  NoPath,
  HeldOpen,  // a rename another program kept refusing
};
std::error_code make_error_code(Refusal refusal);

/// Every call gives the system's error, EINTR included, for the caller to
/// make the call again (retried); only open makes its own calls again.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  /// `name` in `folder` (kCurrentFolder or a folder of openFolderOf). Never a
  /// controlling terminal nor inherited; anything but a plain file is refused.
  /// `created`, when given, tells whether this open made the file.
  virtual std::error_code open(FileHandle folder, const std::string& name, OpenMode mode, FileHandle& file,
                               bool* created = nullptr) = 0;
  virtual IoResult readAt(FileHandle file, std::uint64_t offset, void* data, std::size_t size) = 0;
  virtual IoResult writeAt(FileHandle file, std::uint64_t offset, const void* data, std::size_t size) = 0;
  /// fdatasync: the bytes and the size.
  virtual std::error_code syncData(FileHandle file) = 0;
  virtual std::error_code syncAll(FileHandle file) = 0;
  /// Releases the handle even when it fails; never made again.
  virtual std::error_code close(FileHandle file) = 0;
  virtual std::error_code statusOfFile(FileHandle file, FileStatus& out) = 0;
  virtual std::error_code setMode(FileHandle file, std::uint32_t mode) = 0;
  virtual std::error_code setOwner(FileHandle file, std::uint32_t owner, std::uint32_t group) = 0;
  /// Without waiting; the lock goes with the handle.
  virtual std::error_code lockExclusive(FileHandle file) = 0;

  /// The folder holding the file `name` finally leads to, links followed as
  /// open follows them, and the file's name there: a replacement made there
  /// keeps a link a link.
  virtual std::error_code openFolderOf(FileHandle folder, const std::string& name, FileHandle& opened,
                                       std::string& leaf) = 0;
  /// lstat.
  virtual std::error_code statusOfName(FileHandle folder, const std::string& name, FileStatus& out) = 0;
  /// One step, replacing `to`. On Windows a rename that another program (an
  /// indexer, a virus scanner) holds up is made again for up to 2 s, then
  /// fails as Refusal::HeldOpen.
  virtual std::error_code rename(FileHandle folder, const std::string& from, const std::string& to) = 0;
  virtual std::error_code remove(FileHandle folder, const std::string& name) = 0;
  /// Without "." and "..", in no particular order.
  virtual std::error_code list(FileHandle folder, std::vector<std::string>& names) = 0;
  virtual std::error_code syncFolder(FileHandle folder) = 0;
};

FileSystem& systemFileSystem();

}  // namespace zarn

template <>
struct std::is_error_code_enum<zarn::Refusal> : std::true_type {};
