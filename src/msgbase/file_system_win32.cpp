// FileSystem on Windows: Win32 handles, names in the ANSI code page, files
// shared so that opening locks nothing (doc/development.md, the file seam).
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/signals.h"
#include "msgbase/file_system.h"

namespace zarn {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// How long, and how often, a rename another program holds up is made again.
constexpr auto kRenameWait = std::chrono::milliseconds(2000);
constexpr auto kRenamePause = std::chrono::milliseconds(50);

HANDLE nativeOf(FileHandle handle) { return reinterpret_cast<HANDLE>(handle.value); }
FileHandle handleOf(HANDLE native) { return FileHandle{reinterpret_cast<std::intptr_t>(native)}; }

std::error_code errorOf(DWORD code) { return std::error_code(static_cast<int>(code), std::system_category()); }
std::error_code resultOf(BOOL done) { return done ? std::error_code() : lastSystemError(); }

std::optional<std::wstring> toWide(const std::string& name) {
  if (name.empty()) return std::wstring();
  const int size = static_cast<int>(name.size());
  const int length = MultiByteToWideChar(CP_ACP, 0, name.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name.data(), size, wide.data(), length);
  return wide;
}

/// Nothing for a name the ANSI code page cannot spell: it could not be opened again.
std::optional<std::string> toNarrow(const std::wstring& name) {
  if (name.empty()) return std::string();
  const int size = static_cast<int>(name.size());
  BOOL lossy = FALSE;
  const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(), size, nullptr, 0, nullptr, &lossy);
  if (length <= 0 || lossy) return std::nullopt;
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

/// The final path of an open file or folder.
std::optional<std::wstring> finalPathOf(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
  if (length >= path.size()) {  // too small: the length asked for, terminator included
    path.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
  }
  if (length == 0 || length >= path.size()) return std::nullopt;
  path.resize(length);
  return path;
}

/// `name` in `folder`: the current directory needs no path of its own.
std::error_code pathIn(FileHandle folder, const std::string& name, std::wstring& path) {
  std::optional<std::wstring> wide = toWide(name);
  if (!wide) return Refusal::NoPath;
  path = *std::move(wide);
  if (folder == kCurrentFolder) return {};
  const std::optional<std::wstring> base = finalPathOf(nativeOf(folder));
  if (!base) return lastSystemError();
  path = *base + L"\\" + path;
  return {};
}

struct Opening {
  DWORD access;
  DWORD disposition;
  DWORD flags;
};

Opening openingFor(OpenMode mode) {
  switch (mode) {
    case OpenMode::ReadWriteCreate: return {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL};
    case OpenMode::ReadOnly: return {GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL};
    case OpenMode::ReadCreate: return {GENERIC_READ, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL};
    case OpenMode::CreateNew: return {GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT};
  }
  return {GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL};
}

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

/// One call moves at most a DWORD's worth: the rest is a short count.
DWORD oneCall(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, 0x7FFFFFFFu)); }

/// Stands in for the mode: hidden, system and archive. Not read-only: a
/// read-only temporary could neither replace the file nor be removed.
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
  std::error_code open(FileHandle folder, const std::string& name, OpenMode mode, FileHandle& file,
                       bool* created = nullptr) override {
    if (created != nullptr) *created = false;
    std::wstring path;
    if (const std::error_code error = pathIn(folder, name, path)) return error;
    const Opening how = openingFor(mode);
    HANDLE opened = CreateFileW(path.c_str(), how.access, kShareAll, nullptr, how.disposition, how.flags, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return lastSystemError();
    // OPEN_ALWAYS says whether the file was there through the last error.
    const bool made = how.disposition == CREATE_NEW ||
                      (how.disposition == OPEN_ALWAYS && GetLastError() != ERROR_ALREADY_EXISTS);
    if (created != nullptr) *created = made;
    // Device names (NUL, CON, COM1) open too; directories do not open without backup semantics.
    if (GetFileType(opened) != FILE_TYPE_DISK) {
      CloseHandle(opened);
      return Refusal::NotPlainFile;
    }
    file = handleOf(opened);
    return {};
  }

  IoResult readAt(FileHandle file, std::uint64_t offset, void* data, std::size_t size) override {
    OVERLAPPED position = at(offset);
    DWORD count = 0;
    // The end of the file is a read of 0 bytes, not a failure.
    if (!ReadFile(nativeOf(file), data, oneCall(size), &count, &position) && GetLastError() != ERROR_HANDLE_EOF)
      return IoResult{0, lastSystemError()};
    return IoResult{count, {}};
  }

  IoResult writeAt(FileHandle file, std::uint64_t offset, const void* data, std::size_t size) override {
    OVERLAPPED position = at(offset);
    DWORD count = 0;
    if (!WriteFile(nativeOf(file), data, oneCall(size), &count, &position)) return IoResult{0, lastSystemError()};
    return IoResult{count, {}};
  }

  std::error_code syncData(FileHandle file) override { return resultOf(FlushFileBuffers(nativeOf(file))); }
  std::error_code syncAll(FileHandle file) override { return resultOf(FlushFileBuffers(nativeOf(file))); }
  std::error_code close(FileHandle file) override { return resultOf(CloseHandle(nativeOf(file))); }

  std::error_code statusOfFile(FileHandle file, FileStatus& out) override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(nativeOf(file), &info)) return lastSystemError();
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

  std::error_code openFolderOf(FileHandle folder, const std::string& name, FileHandle& opened,
                               std::string& leaf) override {
    std::wstring path;
    if (const std::error_code error = pathIn(folder, name, path)) return error;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // Opening follows the link to the end; the handle then knows the final name.
      HANDLE target = CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (target == INVALID_HANDLE_VALUE) return lastSystemError();
      const std::optional<std::wstring> final = finalPathOf(target);
      const std::error_code unnamed = final ? std::error_code() : lastSystemError();
      CloseHandle(target);
      if (!final) return unnamed;
      path = *final;
    }
    const auto separator = path.find_last_of(L"\\/");
    const std::optional<std::string> narrow = toNarrow(path.substr(separator == std::wstring::npos ? 0 : separator + 1));
    if (!narrow) return Refusal::NoPath;
    const std::wstring holder = separator == std::wstring::npos ? std::wstring(L".") : path.substr(0, separator + 1);
    HANDLE opening = CreateFileW(holder.c_str(), FILE_LIST_DIRECTORY, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opening == INVALID_HANDLE_VALUE) return lastSystemError();
    leaf = *narrow;
    opened = handleOf(opening);
    return {};
  }

  std::error_code statusOfName(FileHandle folder, const std::string& name, FileStatus& out) override {
    std::wstring path;
    if (const std::error_code error = pathIn(folder, name, path)) return error;
    // Access 0: only the attributes are asked for; a link itself, not its target.
    HANDLE file = CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lastSystemError();
    const std::error_code error = statusOfFile(handleOf(file), out);
    CloseHandle(file);
    return error;
  }

  std::error_code rename(FileHandle folder, const std::string& from, const std::string& to) override {
    std::wstring source, target;
    if (const std::error_code error = pathIn(folder, from, source)) return error;
    if (const std::error_code error = pathIn(folder, to, target)) return error;
    for (auto waited = std::chrono::milliseconds(0);; waited += kRenamePause) {
      if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
      const DWORD code = GetLastError();
      // An indexer or a virus scanner that has the file open a moment.
      if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) return errorOf(code);
      if (waited >= kRenameWait) return Refusal::HeldOpen;
      signals::sleepFor(kRenamePause);  // a signal cuts the pause short
    }
  }

  std::error_code remove(FileHandle folder, const std::string& name) override {
    std::wstring path;
    if (const std::error_code error = pathIn(folder, name, path)) return error;
    return resultOf(DeleteFileW(path.c_str()));
  }

  std::error_code list(FileHandle folder, std::vector<std::string>& names) override {
    std::wstring pattern;
    if (const std::error_code error = pathIn(folder, "*", pattern)) return error;
    WIN32_FIND_DATAW entry{};
    HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return lastSystemError();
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
