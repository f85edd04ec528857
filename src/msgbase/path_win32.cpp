#include "msgbase/path_win32.h"

#include <windows.h>

#include "driver/run_error.h"

namespace zarn {

std::wstring widePath(const std::string& path) {
  if (path.empty()) return {};
  const int size = static_cast<int>(path.size());
  const int length = MultiByteToWideChar(CP_ACP, 0, path.data(), size, nullptr, 0);
  if (length <= 0) throw RunError(lastErrorText("cannot convert " + path));
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.data(), size, wide.data(), length);
  return wide;
}

std::string narrowPath(const std::wstring& path) {
  if (path.empty()) return {};
  const int size = static_cast<int>(path.size());
  BOOL lossy = FALSE;
  const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.data(), size, nullptr, 0, nullptr, &lossy);
  // A name the ANSI code page cannot spell could not be opened again.
  if (length <= 0 || lossy) throw RunError("file name not representable in the ANSI code page");
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::string lastErrorText(const std::string& what) {
  return what + ": error " + std::to_string(GetLastError());
}

}  // namespace zarn
