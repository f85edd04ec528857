// Replacing a file whole: what lets ZARN.IDX be rewritten without ever
// leaving it empty or half-written. A complete new file is written beside
// the old one, in the folder the name finally leads to (so a link stays a
// link), and renamed over it.
//
// The new file is a temporary "<name>.<16 random hex digits>.tmp", created
// exclusively, so no other run (another process, container or host sharing
// the folder) can pick the same name. It is locked for its whole life, and
// another run removes it only when that lock can be taken and it is older
// than any run lasts, by the folder's own clock: a lock does not reach
// from one host to another on every shared folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "msgbase/file_system.h"
#include "msgbase/text_file.h"

namespace zarn {

/// Where the random part of a temporary's name comes from.
using RandomSource = std::function<std::uint64_t()>;
/// The system's own random numbers.
std::uint64_t systemRandom();

/// "<target>.<16 hex digits>.tmp".
std::string temporaryNameFor(const std::string& target, std::uint64_t random);
/// Whether `name` is a temporary of that form for `target`.
bool isTemporaryNameFor(const std::string& target, const std::string& name);

/// The temporary that will replace one file: made, locked and given the old
/// file's mode, owner and group, as far as the file system keeps them, on
/// construction; filled through file();
/// renamed over the old file by commit(); removed when it goes uncommitted.
class FileReplacement {
 public:
  /// For `name` in `folder` of `files`. Every failure raises RunError; a name
  /// that is taken (even by a folder) is no failure, another is drawn.
  FileReplacement(FileSystem& files, FileHandle folder, const std::string& name,
                  const RandomSource& random = systemRandom);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  /// The temporary, open for writing.
  TextFile& file() { return file_; }
  /// The folder of the file it replaces, and its name there.
  FileHandle folder() const { return folder_; }
  const std::string& temporaryName() const { return temporary_; }

  /// Syncs the temporary, renames it over the file, syncs the folder, and then
  /// removes the temporaries of runs that are gone. A failure before the
  /// rename leaves the old file as it was.
  void commit();

 private:
  /// A name no rename can replace (a mount point, a read-only file) is
  /// refused before anything is written.
  void refuseUnreplaceable();
  void createTemporary(const RandomSource& random);
  void copyAttributes();
  /// Whether the temporary's name in the folder still is the file held open.
  bool stillOurs();
  void discard() noexcept;

  FileSystem* files_;
  FileHandle folder_ = kNoFile;  // where the file finally lives; ours to close
  std::string target_;     // the file's name in folder_
  std::string temporary_;  // the temporary's name in folder_
  TextFile file_;          // the temporary, locked
  std::vector<std::string> abandoned_;  // made and given up when a look at them failed
  bool committed_ = false;
};

/// How much older than the temporary a run has just written another must
/// be to be left by a run that is gone. A temporary is written when its run
/// begins its pass and again only at its save; a run lasts under a second
/// unless its screen holds it up (Ctrl-S, a stalled link, a stop), which
/// is someone's doing that a day covers. An older one costs only its name
/// until then.
inline constexpr std::int64_t kStaleTemporaryAge = 24LL * 60 * 60 * 1000000000;

/// Removes every temporary for `target` in `folder` whose lock can be taken
/// and whose last write is more than kStaleTemporaryAge before `now` (the
/// folder's clock: the time of the temporary this run wrote), or that is
/// one of `ours` (made by this run and given up), after checking that the
/// locked file still is the one under that name. Best effort: a failure
/// leaves the temporary where it is.
void removeStaleTemporaries(FileSystem& files, FileHandle folder, const std::string& target, std::int64_t now,
                            const std::vector<std::string>& ours = {}) noexcept;

}  // namespace zarn
