// OsFile on Windows: Win32 file handles, binary, positioned reads and writes
// through OVERLAPPED offsets on a synchronous handle. Every file is opened
// sharing read, write and delete, so ZARN locks nothing: the board software
// may keep its files open meanwhile, and ZARN.IDX can be renamed over.
#include "msgbase/os_file.h"

#include <windows.h>

#include <cstdint>
#include <limits>
#include <utility>

#include "driver/run_error.h"
#include "msgbase/path_win32.h"

namespace zarn {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE nativeOf(long long handle) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle)); }

struct OpenRule {
  DWORD access;
  DWORD disposition;
};

OpenRule ruleFor(OsFile::Mode mode) {
  switch (mode) {
    case OsFile::Mode::ReadWriteCreate: return {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS};
    case OsFile::Mode::ReadOnly: return {GENERIC_READ, OPEN_EXISTING};
    case OsFile::Mode::WriteTruncate: return {GENERIC_WRITE, CREATE_ALWAYS};
    case OsFile::Mode::WriteExclusive: return {GENERIC_WRITE, CREATE_NEW};
  }
  return {GENERIC_READ, OPEN_EXISTING};
}

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

DWORD checkedSize(std::size_t size) {
  if (size > std::numeric_limits<DWORD>::max()) throw RunError("transfer too large for one call");
  return static_cast<DWORD>(size);
}

/// One ReadFile; the end of the file is a short count, not a failure.
std::size_t readOnce(HANDLE file, void* data, std::size_t size, OVERLAPPED* position) {
  DWORD count = 0;
  if (!ReadFile(file, data, checkedSize(size), &count, position) && GetLastError() != ERROR_HANDLE_EOF)
    throw RunError(lastErrorText("read failed"));
  return count;
}

void writeOnce(HANDLE file, const void* data, std::size_t size, OVERLAPPED* position) {
  DWORD count = 0;
  if (!WriteFile(file, data, checkedSize(size), &count, position)) throw RunError(lastErrorText("write failed"));
  if (count != size) throw RunError("write accepted only in part");
}

}  // namespace

void OsFile::open(const std::string& path, Mode mode) {
  const OpenRule rule = ruleFor(mode);
  // Directories do not open without FILE_FLAG_BACKUP_SEMANTICS, so they fail here.
  HANDLE file = CreateFileW(widePath(path).c_str(), rule.access, kShareAll, nullptr, rule.disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw RunError(lastErrorText("cannot open " + path));
  // Device names (NUL, CON, COM1) open too; only files on a disk will do.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    throw RunError("cannot open " + path + ": not a plain file");
  }
  close();
  handle_ = static_cast<long long>(reinterpret_cast<std::intptr_t>(file));
}

std::size_t OsFile::readAt(std::uint64_t offset, void* data, std::size_t size) {
  OVERLAPPED position = at(offset);
  return readOnce(nativeOf(handle_), data, size, &position);
}

void OsFile::writeAt(std::uint64_t offset, const void* data, std::size_t size) {
  OVERLAPPED position = at(offset);
  writeOnce(nativeOf(handle_), data, size, &position);
}

std::size_t OsFile::read(void* data, std::size_t size) { return readOnce(nativeOf(handle_), data, size, nullptr); }

void OsFile::write(const void* data, std::size_t size) { writeOnce(nativeOf(handle_), data, size, nullptr); }

void OsFile::sync() {
  if (!FlushFileBuffers(nativeOf(handle_))) throw RunError(lastErrorText("sync failed"));
}

bool OsFile::close() {
  if (handle_ < 0) return true;
  return CloseHandle(nativeOf(std::exchange(handle_, -1))) != 0;
}

}  // namespace zarn
