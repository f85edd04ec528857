// Replacing a file whole on Windows: the new file is renamed over the old
// one with MoveFileExW (one rename on the same volume), write-through, so the
// rename is on the disk when the call returns.
//
// Symbolic links are followed, as on POSIX: a link to a shared ZARN.IDX stays
// a link and the file it names is replaced. A link whose target is missing
// (or a loop) is a failure, since ZARN.IDX must exist before it is saved.
// There are no permission bits: the old file's read-only, hidden, system and
// archive attributes go onto the new one; its security descriptor is that of
// a new file in the folder.
#include <windows.h>

#include <optional>

#include <cstdlib>
#include <string_view>

#include "driver/run_error.h"
#include "msgbase/file_replace.h"
#include "msgbase/path_win32.h"

namespace zarn {
namespace {

constexpr DWORD kCopiedAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

std::size_t lastSeparator(const std::string& path) { return path.find_last_of("\\/:"); }

std::string directoryPrefixOf(const std::string& path) {
  const auto separator = lastSeparator(path);
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string baseNameOf(const std::string& path) {
  const auto separator = lastSeparator(path);
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

/// Whether a process with that id is still running.
bool processRunning(DWORD id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;  // denied: it exists
  DWORD status = 0;
  const bool running = GetExitCodeProcess(process, &status) && status == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

}  // namespace

std::string resolveLinks(const std::string& path) {
  const std::wstring name = widePath(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  // Opening follows the link to the end; the handle then knows the final name.
  HANDLE target = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (target == INVALID_HANDLE_VALUE) throw RunError(lastErrorText("cannot follow link " + path));
  std::wstring final(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(target, final.data(), static_cast<DWORD>(final.size()), 0);
  if (length >= final.size()) {
    final.resize(length);
    length = GetFinalPathNameByHandleW(target, final.data(), static_cast<DWORD>(final.size()), 0);
  }
  CloseHandle(target);
  if (length == 0 || length >= final.size()) throw RunError("cannot name the target of " + path);
  final.resize(length);
  return narrowPath(final);
}

std::string temporaryNameFor(const std::string& path) {
  return path + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
}

void removeStaleTemporaries(const std::string& path) noexcept {
  const std::string folder = directoryPrefixOf(path);
  const std::string prefix = baseNameOf(path) + ".";
  const std::optional<std::wstring> pattern = toWide(path + ".*.tmp");
  if (!pattern) return;
  WIN32_FIND_DATAW found;
  HANDLE listing = FindFirstFileW(pattern->c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) return;
  do {
    // A name that cannot be converted is not one of ours.
    const std::optional<std::string> converted = toNarrow(found.cFileName);
    if (!converted) continue;
    const std::string& name = *converted;
    // The pattern also matches short 8.3 names; check the long name again.
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
      continue;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    const auto id = static_cast<DWORD>(std::strtoul(digits.c_str(), nullptr, 10));
    // One named for this very process is a dead run's too: ours comes after this clean-up.
    if (id == 0 || (id != GetCurrentProcessId() && processRunning(id))) continue;
    removeQuietly(folder + name);
  } while (FindNextFileW(listing, &found));
  FindClose(listing);
}

void copyPermissions(const std::string& from, const std::string& to) {
  const DWORD attributes = GetFileAttributesW(widePath(from).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  const DWORD copied = attributes & kCopiedAttributes;
  if (copied == 0) return;
  if (!SetFileAttributesW(widePath(to).c_str(), copied)) throw RunError(lastErrorText("cannot set attributes of " + to));
}

void replaceFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw RunError(lastErrorText("cannot rename " + from + " over " + to));
}

void removeQuietly(const std::string& path) noexcept {
  const std::optional<std::wstring> name = toWide(path);
  if (!name) return;
  SetFileAttributesW(name->c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only file would not go
  DeleteFileW(name->c_str());
}

}  // namespace zarn
