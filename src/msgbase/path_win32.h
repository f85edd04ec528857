// File names on Windows: ZARN's names are byte strings, the Win32 API wants
// UTF-16. Bytes are taken in the ANSI code page, as the A functions and
// std::filesystem::path::string() take them, so names round-trip with both.
#pragma once

#include <optional>
#include <string>

namespace zarn {

/// The conversions, or nothing when the name cannot be converted.
std::optional<std::wstring> toWide(const std::string& path);
std::optional<std::string> toNarrow(const std::wstring& path);

/// The same; a name that cannot be converted is a RunError.
std::wstring widePath(const std::string& path);
std::string narrowPath(const std::wstring& path);

/// The path of the file that `path` finally refers to, symbolic links
/// followed; a name that does not exist or is no link comes back unchanged.
std::string finalPathOf(const std::string& path);

/// The final path of an open file or folder (a HANDLE), or nothing when the
/// system cannot name it.
std::optional<std::wstring> finalPathOfHandle(void* handle);

/// "what: error N" for the calling thread's last Win32 error.
std::string lastErrorText(const std::string& what);

}  // namespace zarn
