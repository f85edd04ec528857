/*
 * Converts file names between ANSI code page bytes and UTF-16, and finds the file behind a
 * symbolic link. Each conversion calls the system twice, first for the length and then to fill a
 * string of that length; failure is an empty optional, which widePath and narrowPath turn into a
 * RunError. finalPathOf joins the parts: it widens the name, opens the link's target, has
 * finalPathOfHandle name it and narrows the answer.
 */
#include "msgbase/path_win32.h"

#include <windows.h>

#include "base/run_error.h"

namespace zarn {

std::optional<std::wstring> toWide(const std::string& path) {
  // The system call rejects a size of 0, so an empty name would otherwise look like a failed
  // conversion.
  if (path.empty()) return std::wstring();
  const int size = static_cast<int>(path.size());
  const int length = MultiByteToWideChar(CP_ACP, 0, path.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.data(), size, wide.data(), length);
  return wide;
}

std::optional<std::string> toNarrow(const std::wstring& path) {
  if (path.empty()) return std::string();
  const int size = static_cast<int>(path.size());
  BOOL lossy = FALSE;
  // The flag keeps Windows from putting a similar-looking character in place of one the code page
  // lacks, which would name a different file. Such a character now sets `lossy`.
  const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.data(), size, nullptr, 0, nullptr, &lossy);
  // A name the ANSI code page cannot spell could not be opened again.
  if (length <= 0 || lossy) return std::nullopt;
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::wstring widePath(const std::string& path) {
  std::optional<std::wstring> wide = toWide(path);
  if (!wide) throw RunError(lastErrorText("cannot convert " + path));
  return *std::move(wide);
}

std::string narrowPath(const std::wstring& path) {
  std::optional<std::string> narrow = toNarrow(path);
  // No error number here: a lossy conversion is not a failed system call.
  if (!narrow) throw RunError("file name not representable in the ANSI code page");
  return *std::move(narrow);
}

std::string finalPathOf(const std::string& path) {
  const std::wstring name = widePath(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  // The attributes are those of the link itself, not of its target, so the reparse bit shows here.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  // Opening follows the link to the end; the handle then knows the final name.
  HANDLE target = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (target == INVALID_HANDLE_VALUE) throw RunError(path, lastErrorText("cannot follow the link"));
  const std::optional<std::wstring> final = finalPathOfHandle(target);
  // Closed before the result is looked at, so neither the throw nor the return below leaves it
  // open.
  CloseHandle(target);
  if (!final) throw RunError(path, "cannot name the target of the link");
  return narrowPath(*final);
}

std::optional<std::wstring> finalPathOfHandle(void* handle) {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
  if (length >= path.size()) {  // too small: the length asked for, terminator included
    // A path of 300 characters makes the first call return 301; the second then fits and returns
    // 300, without the terminator.
    path.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
  }
  // The file may be renamed between the two calls; a name that has outgrown the buffer again gives
  // nothing, not a cut path.
  if (length == 0 || length >= path.size()) return std::nullopt;
  path.resize(length);
  return path;
}

std::string lastErrorText(const std::string& what) {
  // Call this right after the failure: another Win32 call in between may replace the error number.
  return what + ": error " + std::to_string(GetLastError());
}

}  // namespace zarn
