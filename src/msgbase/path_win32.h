// File names on Windows: ZARN's names are byte strings, the Win32 API wants
// UTF-16. Bytes are taken in the ANSI code page, as the A functions and
// std::filesystem::path::string() take them, so names round-trip with both.
#pragma once

#include <string>

namespace zarn {

std::wstring widePath(const std::string& path);
std::string narrowPath(const std::wstring& path);

/// "what: error N" for the calling thread's last Win32 error.
std::string lastErrorText(const std::string& what);

}  // namespace zarn
