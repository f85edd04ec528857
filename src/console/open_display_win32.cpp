// openDisplay on Windows: the console window, the copy on standard output,
// or both.
#include "console/open_display.h"

#include <windows.h>

#include "console/display_pair.h"
#include "console/text_copy_display.h"
#include "console/windows_console_display.h"

namespace zarn {

namespace {

/// One line to the standard output handle, as it is.
bool writeStandardOutput(std::string_view line) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  while (!line.empty()) {
    DWORD written = 0;
    if (!WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) || written == 0) return false;
    line.remove_prefix(written);
  }
  return true;
}

}  // namespace

std::unique_ptr<Display> openDisplay() {
  // The console itself, even when standard output goes to a file or a pipe.
  HANDLE buffer = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  std::unique_ptr<WindowsConsoleDisplay> screen = WindowsConsoleDisplay::open(buffer, true);
  // Lines end in CR LF, as Windows' own text files do (older Notepad shows LF alone as no break).
  // A file on disk never holds the run up: the marks keep their view across its lines.
  const bool mayWait = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_DISK;
  if (screen == nullptr)
    return std::make_unique<TextCopyDisplay>(writeStandardOutput, 80, CursorPosition{}, "\r\n", mayWait);
  if (screen->drawsOn(1)) return screen;
  auto copy = std::make_unique<TextCopyDisplay>(writeStandardOutput, screen->width(), screen->startCursor(), "\r\n",
                                                mayWait);
  return std::make_unique<DisplayPair>(std::move(screen), std::move(copy));
}

}  // namespace zarn
