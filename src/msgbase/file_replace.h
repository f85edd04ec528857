// Replacing a file whole: what lets ZARN.IDX be rewritten without ever
// leaving it empty or half-written. A new file is written beside the old one
// and renamed over it.
#pragma once

#include <string>

namespace zarn {

/// The file that a name finally refers to: symbolic links followed, so a
/// replacement lands on the link's target and the link stays a link.
/// A name that is no link comes back unchanged.
std::string resolveLinks(const std::string& path);

/// A name in the same directory as `path` that no file has yet, for this
/// process: "<path>.<pid>.tmp".
std::string temporaryNameFor(const std::string& path);

/// Removes "<path>.<pid>.tmp" files that processes no longer running left behind.
void removeStaleTemporaries(const std::string& path) noexcept;

/// Gives `to` the permission bits of `from`, when `from` exists.
void copyPermissions(const std::string& from, const std::string& to);

/// Renames `from` over `to` in one step and forces the directory entry to
/// disk. A failure of that last step leaves `to` holding the new file.
void replaceFile(const std::string& from, const std::string& to);

/// Removes a file, ignoring any failure.
void removeQuietly(const std::string& path) noexcept;

}  // namespace zarn
