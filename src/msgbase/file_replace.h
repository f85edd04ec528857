// FileReplacement: a file replaced whole by a new one written beside it and
// renamed over it, so that it is never empty or half-written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "msgbase/file_system.h"
#include "msgbase/text_file.h"

namespace zarn {

using RandomSource = std::function<std::uint64_t()>;
std::uint64_t systemRandom();

/// "<target>.<16 hex digits>.tmp".
std::string temporaryNameFor(const std::string& target, std::uint64_t random);
bool isTemporaryNameFor(const std::string& target, const std::string& name);

/// The temporary: made, locked and given the old file's mode, owner and
/// group (as far as the file system keeps them) on construction, in the
/// folder the name finally leads to; renamed over the file by commit();
/// removed when it goes uncommitted. Every failure raises RunError.
class FileReplacement {
 public:
  FileReplacement(FileSystem& files, FileHandle folder, const std::string& name,
                  const RandomSource& random = systemRandom);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  TextFile& file() { return file_; }
  FileHandle folder() const { return folder_; }
  const std::string& temporaryName() const { return temporary_; }

  /// Syncs the temporary, renames it over the file, syncs the folder, then
  /// removes the temporaries of runs that are gone.
  void commit();

 private:
  void refuseUnreplaceable(const FileStatus& named);
  void createTemporary(const RandomSource& random);
  void copyAttributes(const FileStatus& old);
  void discard() noexcept;

  FileSystem* files_;
  FileHandle folder_ = kNoFile;  // ours to close
  std::string target_;           // the file's name in folder_
  std::string temporary_;
  TextFile file_;                // the temporary, locked
  std::vector<std::string> abandoned_;  // made and given up when a look at them failed
  bool committed_ = false;
};

/// How much older than the temporary a run has just written another must be
/// to be left by a run that is gone: a run lasts under a second unless its
/// screen holds it up (Ctrl-S, a stalled link, a stop), which a day covers.
inline constexpr std::int64_t kStaleTemporaryAge = 24LL * 60 * 60 * 1000000000;

/// Removes every temporary for `target` in `folder` whose lock can be taken
/// and whose last write is more than kStaleTemporaryAge before `now` (the
/// folder's clock: the time of the temporary this run wrote), or that is
/// one of `ours` (made by this run and given up). A lock does not reach from
/// one host to another on every shared folder: the age does. Best effort.
void removeStaleTemporaries(FileSystem& files, FileHandle folder, const std::string& target, std::int64_t now,
                            const std::vector<std::string>& ours = {}) noexcept;

}  // namespace zarn
