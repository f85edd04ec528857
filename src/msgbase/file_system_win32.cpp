// FileSystem on Windows: Win32 file handles, binary, positioned transfers
// through OVERLAPPED offsets on synchronous handles, each call made once.
// Every file is opened sharing read, write and delete, so ZARN locks nothing
// by opening: the board software may keep its files open meanwhile, and
// ZARN.IDX can be renamed over. Windows keeps no owner or mode bits of the
// POSIX kind: owners are not set, and some attributes stand in for the
// mode; a rename is written through to the disk, so a folder has nothing
// left to sync.
#include <windows.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "base/run_error.h"
#include "msgbase/file_system.h"
#include "msgbase/path_win32.h"

namespace zarn {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE nativeOf(FileHandle handle) { return reinterpret_cast<HANDLE>(handle.value); }
FileHandle handleOf(HANDLE native) { return FileHandle{reinterpret_cast<std::intptr_t>(native)}; }

std::error_code errorOf(DWORD code) { return std::error_code(static_cast<int>(code), std::system_category()); }
std::error_code lastError() { return errorOf(GetLastError()); }
std::error_code resultOf(BOOL done) { return done ? std::error_code() : lastError(); }

[[noreturn]] void failOpen(const std::string& name, DWORD code) { throw RunError(name, errorOf(code).message()); }

struct OpenRule {
  DWORD access;
  DWORD disposition;
};

OpenRule ruleFor(OpenMode mode) {
  switch (mode) {
    case OpenMode::ReadWriteCreate: return {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS};
    case OpenMode::ReadOnly: return {GENERIC_READ, OPEN_EXISTING};
    case OpenMode::ReadCreate: return {GENERIC_READ, OPEN_ALWAYS};
  }
  return {GENERIC_READ, OPEN_EXISTING};
}

/// The folder's own path, for names inside it; the current directory needs
/// none. Nothing when the name or the folder's path cannot be had.
std::optional<std::wstring> pathIn(FileHandle folder, const std::string& name) {
  std::optional<std::wstring> wide = toWide(name);
  if (!wide || folder == kCurrentFolder) return wide;
  const std::optional<std::wstring> path = finalPathOfHandle(nativeOf(folder));
  if (!path) return std::nullopt;
  return *path + L"\\" + *wide;
}

std::error_code noPath() { return std::make_error_code(std::errc::invalid_argument); }

std::wstring openablePath(FileHandle folder, const std::string& name) {
  std::optional<std::wstring> path = pathIn(folder, name);
  if (!path) throw RunError(name, noPath().message());
  return *std::move(path);
}

/// Opens a plain file on a disk: device names (NUL, CON, COM1) open too, so
/// the type is checked; directories do not open without backup semantics.
FileHandle openPlainFile(const std::wstring& path, const std::string& name, DWORD access, DWORD disposition,
                         DWORD flags) {
  HANDLE file = CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) failOpen(name, GetLastError());
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    throw RunError(name, "not a plain file");
  }
  return handleOf(file);
}

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

/// One call moves at most a DWORD's worth: the rest is a short count.
DWORD oneCall(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, 0x7FFFFFFFu)); }

IoResult readOnce(FileHandle file, void* data, std::size_t size, OVERLAPPED* position) {
  DWORD count = 0;
  if (!ReadFile(nativeOf(file), data, oneCall(size), &count, position)) {
    const DWORD code = GetLastError();
    // The end of the file is a read of 0 bytes, not a failure.
    if (code != ERROR_HANDLE_EOF) return IoResult{0, errorOf(code)};
  }
  return IoResult{count, {}};
}

IoResult writeOnce(FileHandle file, const void* data, std::size_t size, OVERLAPPED* position) {
  DWORD count = 0;
  if (!WriteFile(nativeOf(file), data, oneCall(size), &count, position)) return IoResult{0, lastError()};
  return IoResult{count, {}};
}

/// What stands in for the mode: the hidden, system and archive attributes.
/// Read-only is not among them: a read-only temporary could neither be
/// renamed over the file nor removed.
constexpr DWORD kModeAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

FileStatus statusOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileStatus status;
  status.mode = info.dwFileAttributes & kModeAttributes;
  status.readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  status.device = info.dwVolumeSerialNumber;
  status.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  status.links = info.nNumberOfLinks;
  // 100-nanosecond steps since 1601, counted from 1970 here so that nanoseconds fit.
  constexpr std::int64_t k1970 = 116444736000000000;
  status.modified = (static_cast<std::int64_t>((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                               info.ftLastWriteTime.dwLowDateTime) - k1970) * 100;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    status.type = FileType::Link;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    status.type = FileType::Directory;
  } else {
    status.type = FileType::Regular;
  }
  return status;
}

class Win32FileSystem final : public FileSystem {
 public:
  FileHandle open(FileHandle folder, const std::string& name, OpenMode mode) override {
    const OpenRule rule = ruleFor(mode);
    return openPlainFile(openablePath(folder, name), name, rule.access, rule.disposition, FILE_ATTRIBUTE_NORMAL);
  }

  IoResult readAt(FileHandle file, std::uint64_t offset, void* data, std::size_t size) override {
    OVERLAPPED position = at(offset);
    return readOnce(file, data, size, &position);
  }

  IoResult writeAt(FileHandle file, std::uint64_t offset, const void* data, std::size_t size) override {
    OVERLAPPED position = at(offset);
    return writeOnce(file, data, size, &position);
  }

  IoResult read(FileHandle file, void* data, std::size_t size) override { return readOnce(file, data, size, nullptr); }

  IoResult write(FileHandle file, const void* data, std::size_t size) override {
    return writeOnce(file, data, size, nullptr);
  }

  std::error_code syncData(FileHandle file) override { return resultOf(FlushFileBuffers(nativeOf(file))); }
  std::error_code syncAll(FileHandle file) override { return resultOf(FlushFileBuffers(nativeOf(file))); }
  std::error_code close(FileHandle file) override { return resultOf(CloseHandle(nativeOf(file))); }

  std::error_code statusOfFile(FileHandle file, FileStatus& out) override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(nativeOf(file), &info)) return lastError();
    out = statusOf(info);
    return {};
  }

  std::error_code setMode(FileHandle file, std::uint32_t mode) override {
    FILE_BASIC_INFO basic{};  // times of 0 stay as they are
    const DWORD kept = mode & kModeAttributes;
    basic.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
    return resultOf(SetFileInformationByHandle(nativeOf(file), FileBasicInfo, &basic, sizeof basic));
  }
  std::error_code setOwner(FileHandle, std::uint32_t, std::uint32_t) override { return {}; }

  std::error_code lockExclusive(FileHandle file) override {
    OVERLAPPED whole{};
    if (LockFileEx(nativeOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
      return {};
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
      return std::make_error_code(std::errc::resource_unavailable_try_again);
    return errorOf(code);
  }

  FileHandle openFolder(const std::string& path) override {
    HANDLE folder = CreateFileW(widePath(path).c_str(), FILE_LIST_DIRECTORY, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) failOpen(path, GetLastError());
    return handleOf(folder);
  }

  FileHandle openFolderOf(FileHandle folder, const std::string& name, std::string& leaf) override {
    const std::string target = finalPathOf(narrowPath(openablePath(folder, name)));
    const auto separator = target.find_last_of("\\/");
    leaf = separator == std::string::npos ? target : target.substr(separator + 1);
    return openFolder(separator == std::string::npos ? std::string(".") : target.substr(0, separator + 1));
  }

  FileHandle createExclusive(FileHandle folder, const std::string& name) override {
    return openPlainFile(openablePath(folder, name), name, GENERIC_WRITE, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  }

  std::error_code statusOfName(FileHandle folder, const std::string& name, FileStatus& out) override {
    const std::optional<std::wstring> path = pathIn(folder, name);
    if (!path) return noPath();
    // Access 0: only the attributes are asked for; a link itself, not its target.
    HANDLE file = CreateFileW(path->c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lastError();
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info);
    const std::error_code error = known ? std::error_code() : lastError();
    CloseHandle(file);
    if (known) out = statusOf(info);
    return error;
  }

  std::error_code rename(FileHandle folder, const std::string& from, const std::string& to) override {
    const std::optional<std::wstring> source = pathIn(folder, from);
    const std::optional<std::wstring> target = pathIn(folder, to);
    if (!source || !target) return noPath();
    return resultOf(MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  }

  bool isMomentary(const std::error_code& renameError) const override {
    // An indexer or a virus scanner that has the file open a moment.
    return renameError.category() == std::system_category() &&
           (renameError.value() == ERROR_ACCESS_DENIED || renameError.value() == ERROR_SHARING_VIOLATION);
  }

  std::error_code remove(FileHandle folder, const std::string& name) override {
    const std::optional<std::wstring> path = pathIn(folder, name);
    if (!path) return noPath();
    return resultOf(DeleteFileW(path->c_str()));
  }

  std::error_code list(FileHandle folder, std::vector<std::string>& names) override {
    const std::optional<std::wstring> pattern = pathIn(folder, "*");
    if (!pattern) return noPath();
    WIN32_FIND_DATAW entry{};
    HANDLE search = FindFirstFileW(pattern->c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return lastError();
    names.clear();
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      // A name the ANSI code page cannot spell is none ZARN could have made.
      if (std::optional<std::string> narrow = toNarrow(name)) names.push_back(*std::move(narrow));
    } while (FindNextFileW(search, &entry));
    const DWORD code = GetLastError();
    FindClose(search);
    return code == ERROR_NO_MORE_FILES ? std::error_code() : errorOf(code);
  }

  std::error_code syncFolder(FileHandle) override { return {}; }
};

}  // namespace

FileSystem& systemFileSystem() {
  static Win32FileSystem files;
  return files;
}

}  // namespace zarn
