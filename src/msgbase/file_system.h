// FileSystem: every call ZARN makes on files and folders, behind one narrow
// interface, abstract so that it can be faked in tests. The calls are raw:
// an interrupted call (EINTR) and a short count come back as they are. The
// callers (OsFile, RecordFile, TextFile) make an interrupted call again and
// read on after a short read; a write the system takes only in part is an
// error there, never completed. Both are tested through the fake. Only
// opening throws: each open raises RunError naming the file.
//
// Implementations: file_system_posix.cpp, file_system_win32.cpp, and the
// in-memory FakeFileSystem (file_system_fake.h) for tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "msgbase/removal_on_signal.h"

namespace zarn {

/// An open file or folder of one FileSystem: a descriptor on POSIX, a native
/// handle on Windows, a number of the fake's own.
struct FileHandle {
  std::intptr_t value = -1;

  bool isOpen() const { return value != -1; }
  friend bool operator==(FileHandle, FileHandle) = default;
};

/// No file at all.
inline constexpr FileHandle kNoFile{-1};
/// An owner or group that setOwner leaves as it is.
inline constexpr std::uint32_t kKeepId = 0xFFFFFFFFu;
/// The current directory as a folder, open for as long as the process runs.
inline constexpr FileHandle kCurrentFolder{-100};

enum class OpenMode {
  ReadWriteCreate,  // read and write; a missing file is created empty
  ReadOnly,         // an existing file, read only
  ReadCreate,       // read only; a missing file is created empty
};

/// The result of one transfer: the bytes moved when `error` is clear. A count
/// below the size asked for is no error (the end of the file, or a call
/// the system cut short); a read at the end of a file moves 0 bytes.
struct IoResult {
  std::size_t count = 0;
  std::error_code error;
};

enum class FileType { Regular, Directory, Link, Other };

/// What stat tells about a file. Where a platform has no such thing (owner
/// on Windows) the field stays 0.
struct FileStatus {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;   // with device: the same file, whatever its name
  FileType type = FileType::Other;
  std::uint32_t mode = 0;    // permission bits, 07777; on Windows the hidden, system and archive attributes
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint64_t size = 0;
  std::uint64_t links = 1;   // names the file has; 0: removed, open only
  std::int64_t modified = 0; // last write, in nanoseconds by the file system's own clock
  bool mountPoint = false;   // something is mounted on this name (known by name only)
  bool readOnly = false;     // Windows' read-only attribute: no rename may replace the file
  bool immutable = false;    // Linux's immutable or append-only attribute: the same (known by name only)

  bool sameFileAs(const FileStatus& other) const { return device == other.device && inode == other.inode; }
};

/// Whether an error is an interrupted call that may simply be made again.
bool isInterrupted(const std::error_code& error);
/// Whether an error says that another holder has the lock.
bool isLockHeld(const std::error_code& error);

inline const std::error_code& errorOf(const IoResult& result) { return result.error; }
inline const std::error_code& errorOf(const std::error_code& error) { return error; }

/// Makes a raw call (a transfer, or a call with an error for its result)
/// again for as long as a signal interrupts it; its last result.
template <typename Call>
auto retried(Call call) {
  auto result = call();
  while (errorOf(result) && isInterrupted(errorOf(result))) result = call();  // the test of 0 first: it is cheap
  return result;
}

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // ---- files ----

  /// Opens `name` in `folder` (kCurrentFolder or an open folder). The file
  /// is never a controlling terminal and is not inherited by child
  /// processes; anything but a plain file is refused before a byte is read.
  /// A failure raises RunError(name, the system's words).
  virtual FileHandle open(FileHandle folder, const std::string& name, OpenMode mode) = 0;
  /// One positioned read of up to `size` bytes.
  virtual IoResult readAt(FileHandle file, std::uint64_t offset, void* data, std::size_t size) = 0;
  /// One positioned write of up to `size` bytes; the count says how many went.
  virtual IoResult writeAt(FileHandle file, std::uint64_t offset, const void* data, std::size_t size) = 0;
  /// One read from the file's own position, which moves on by the count.
  virtual IoResult read(FileHandle file, void* data, std::size_t size) = 0;
  /// One write at the file's own position, which moves on by the count.
  virtual IoResult write(FileHandle file, const void* data, std::size_t size) = 0;
  /// Forces the file's data to the disk, with what is needed to read it back
  /// (its size), but not necessarily its other attributes (fdatasync).
  virtual std::error_code syncData(FileHandle file) = 0;
  /// Forces the file's data and all its attributes (mode, owner) to the disk (fsync).
  virtual std::error_code syncAll(FileHandle file) = 0;
  /// Releases the handle, also when the result is an error; not to be repeated.
  virtual std::error_code close(FileHandle file) = 0;

  /// What the open file is (fstat).
  virtual std::error_code statusOfFile(FileHandle file, FileStatus& out) = 0;
  /// Sets the file's mode (fchmod): FileStatus::mode's bits.
  virtual std::error_code setMode(FileHandle file, std::uint32_t mode) = 0;
  /// Sets the file's owner and group (fchown); kKeepId leaves one as it is.
  /// The running user may lack the right to.
  virtual std::error_code setOwner(FileHandle file, std::uint32_t owner, std::uint32_t group) = 0;
  /// Takes an exclusive lock on the whole file without waiting (flock);
  /// isLockHeld(result) when another open file holds it. The lock goes
  /// with the handle's close.
  virtual std::error_code lockExclusive(FileHandle file) = 0;

  // ---- folders ----

  /// Opens a folder by its path ("." the current directory). A failure raises RunError(path, ...).
  virtual FileHandle openFolder(const std::string& path) = 0;
  /// Opens the folder that holds the file `name` in `folder` finally leads
  /// to, its links followed by the rules of open, and names that file there
  /// (`leaf`), so that a replacement lands beside the file and a link stays
  /// a link. A failure raises RunError(name, ...).
  virtual FileHandle openFolderOf(FileHandle folder, const std::string& name, std::string& leaf) = 0;
  /// Creates a new file `name` in `folder` for writing, exclusively and
  /// without following a link of that name, the mode 0600 until setMode.
  /// A failure (the name exists included) raises RunError(name, ...).
  virtual FileHandle createExclusive(FileHandle folder, const std::string& name) = 0;
  /// What `name` in `folder` is, a symbolic link itself rather than its target (lstat).
  virtual std::error_code statusOfName(FileHandle folder, const std::string& name, FileStatus& out) = 0;
  /// Renames `from` to `to` within the folder in one step, replacing `to`.
  virtual std::error_code rename(FileHandle folder, const std::string& from, const std::string& to) = 0;
  /// Whether a rename that failed so may go through when made again shortly:
  /// another program (an indexer, a virus scanner) holds the file a moment.
  virtual bool isMomentary(const std::error_code& renameError) const = 0;
  /// Lets `pause` go by before such a rename is made again; the in-memory
  /// file system only adds it up.
  virtual void pauseBeforeRetry(std::chrono::milliseconds pause);
  /// Removes the name `name` from the folder (not a folder itself).
  virtual std::error_code remove(FileHandle folder, const std::string& name) = 0;
  /// The names the folder holds, "." and ".." left out, in no particular order.
  virtual std::error_code list(FileHandle folder, std::vector<std::string>& names) = 0;
  /// Forces the folder's entries (names created, renamed, removed) to the disk.
  virtual std::error_code syncFolder(FileHandle folder) = 0;

  // ---- signals ----

  /// Arms the removal of `name` in `folder`, while that name still is the
  /// open `file`, for a signal that ends the run. Only a file system whose
  /// handles are the system's own can: the others arm nothing.
  virtual RemovalOnSignal removalOnSignal(FileHandle /*folder*/, const std::string& /*name*/, FileHandle /*file*/) {
    return {};
  }
};

/// The operating system's file system: stateless, one per process.
FileSystem& systemFileSystem();

}  // namespace zarn
