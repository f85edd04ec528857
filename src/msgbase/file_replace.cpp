#include "msgbase/file_replace.h"

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "base/before_wait.h"
#include "base/run_error.h"
#include "base/signals.h"

namespace zarn {
namespace {

constexpr int kNameAttempts = 16;  // taken names in a row before giving up
constexpr std::size_t kHexDigits = 16;
constexpr std::string_view kSuffix = ".tmp";

bool sameFile(FileSystem& files, FileHandle folder, const std::string& name, FileHandle open) {
  FileStatus named, held;
  return !retried([&] { return files.statusOfName(folder, name, named); }) &&
         !retried([&] { return files.statusOfFile(open, held); }) && named.sameFileAs(held);
}

bool exists(FileSystem& files, FileHandle folder, const std::string& name) {
  FileStatus status;
  return !retried([&] { return files.statusOfName(folder, name, status); });
}

/// What a file system that keeps no owners or modes answers (FAT through
/// FUSE, a mount told to refuse them), and what an owner the user namespace
/// does not map gives: then the temporary keeps its own, which is no failure.
bool notKeptHere(const std::error_code& error) {
  return error == std::errc::operation_not_permitted || error == std::errc::invalid_argument ||
         error == std::errc::function_not_supported || error == std::errc::not_supported ||
         error == std::errc::operation_not_supported;
}

/// A replacement's folder is known by the file it holds, which may be a link's target elsewhere.
std::string folderSubject(const std::string& target) { return "folder of " + target; }

}  // namespace

std::uint64_t systemRandom() {
  try {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  } catch (const std::exception& error) {
    throw RunError("random numbers", error.what());
  }
}

std::string temporaryNameFor(const std::string& target, std::uint64_t random) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(kHexDigits, '0');
  for (std::size_t i = kHexDigits; i-- > 0; random >>= 4) hex[i] = kDigits[random & 0xF];
  return target + "." + hex + std::string(kSuffix);
}

bool isTemporaryNameFor(const std::string& target, const std::string& name) {
  const std::string_view rest = std::string_view(name).substr(std::min(name.size(), target.size()));
  return name.starts_with(target) && rest.size() == 1 + kHexDigits + kSuffix.size() && rest[0] == '.' &&
         rest.ends_with(kSuffix) && rest.substr(1, kHexDigits).find_first_not_of("0123456789abcdef") == std::string::npos;
}

FileReplacement::FileReplacement(FileSystem& files, FileHandle folder, const std::string& name,
                                 const RandomSource& random)
    : files_(&files) {
  if (const std::error_code error = files.openFolderOf(folder, name, folder_, target_)) throw RunError(name, error);
  try {
    FileStatus old;
    // Missing (a first run) or not to be looked at: the save's own calls say why.
    const bool exists = !retried([&] { return files_->statusOfName(folder_, target_, old); });
    if (exists) refuseUnreplaceable(old);
    createTemporary(random);
    // A link put in its place meanwhile lends the temporary nothing.
    if (exists && old.type == FileType::Regular) copyAttributes(old);
  } catch (...) {
    discard();
    throw;
  }
}

FileReplacement::~FileReplacement() { discard(); }

void FileReplacement::refuseUnreplaceable(const FileStatus& named) {
  if (named.type == FileType::Directory || named.type == FileType::Other) throw RunError(target_, Refusal::NotPlainFile);
  if (named.mountPoint)
    throw RunError(target_, "something is mounted on it, and the save cannot rename a new file over a mount point");
  if (named.readOnly) throw RunError(target_, "the file is read-only, so the save cannot replace it");
  if (named.immutable)
    throw RunError(target_, "the file is immutable or append-only (chattr), so the save cannot replace it");
}

void FileReplacement::createTemporary(const RandomSource& random) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = temporaryNameFor(target_, random());
    FileHandle created;
    if (const std::error_code error = files_->open(folder_, name, OpenMode::CreateNew, created)) {
      // A name that is taken (a file, a folder, a link) is no failure; any
      // other is the folder's: no file can be made there.
      if (exists(*files_, folder_, name)) continue;
      throw RunError(folderSubject(target_), "cannot create " + name + ": " + error.message());
    }
    // Locked before anything else can matter: a cleaner that got the lock
    // first is about to remove it, or has; then another name is drawn.
    const std::error_code locked = retried([&] { return files_->lockExclusive(created); });
    if (!locked && sameFile(*files_, folder_, name, created)) {
      temporary_ = name;
      file_.adopt(*files_, created, name);
      return;
    }
    if (locked && !isLockHeld(locked)) {
      if (sameFile(*files_, folder_, name, created)) retried([&] { return files_->remove(folder_, name); });
      files_->close(created);
      throw RunError(name, locked);
    }
    files_->close(created);
    // Made by this run and given up: the save's scan takes it, young as it is.
    abandoned_.push_back(name);
  }
  throw RunError(target_, "no free name for a temporary");
}

void FileReplacement::copyAttributes(const FileStatus& old) {
  FileStatus now;
  const FileHandle made = file_.handle();
  const auto current = [&] {
    if (const std::error_code error = retried([&] { return files_->statusOfFile(made, now); }))
      throw RunError(temporary_, error);
  };
  current();
  // Only what differs from the new file's own is set, the owner first: a
  // change of owner may clear mode bits. Only root hands a file over; a
  // member of the file's group may still give it that group.
  if (old.owner != now.owner || old.group != now.group) {
    std::error_code given;
    if (old.owner != now.owner) given = retried([&] { return files_->setOwner(made, old.owner, old.group); });
    if ((old.owner == now.owner || notKeptHere(given)) && old.group != now.group)
      given = retried([&] { return files_->setOwner(made, kKeepId, old.group); });
    if (given && !notKeptHere(given)) throw RunError(temporary_, given);
    current();
  }
  if (old.mode != now.mode) {
    const std::error_code mode = retried([&] { return files_->setMode(made, old.mode); });
    if (mode && !notKeptHere(mode)) throw RunError(temporary_, mode);
  }
}

void FileReplacement::commit() {
  // A signal is acted on after each step, so none starts after it.
  beforeWait();
  file_.syncToDisk();
  signals::checkpoint();
  // Someone who can write the folder may have put something else under the
  // temporary's name: that is never renamed over the file. A look that fails
  // says nothing of the kind, and the reason says what failed.
  FileStatus named, held;
  if (const std::error_code error = retried([&] { return files_->statusOfName(folder_, temporary_, named); }))
    throw RunError(folderSubject(target_), "cannot look up " + temporary_ + ": " + error.message());
  if (const std::error_code error = retried([&] { return files_->statusOfFile(file_.handle(), held); }))
    throw RunError(temporary_, error);
  if (!named.sameFileAs(held)) throw RunError(temporary_, "the temporary was replaced by another file");
  if (const std::error_code failed = retried([&] { return files_->rename(folder_, temporary_, target_); })) {
    // Refused for good: the file is held, not the temporary.
    if (failed == Refusal::HeldOpen) throw RunError(target_, failed);
    throw RunError(temporary_, failed);
  }
  committed_ = true;
  signals::checkpoint();
  beforeWait();
  const std::error_code synced = retried([&] { return files_->syncFolder(folder_); });
  // Some file systems cannot sync a folder at all: the rename stands.
  if (synced && synced != std::errc::invalid_argument && synced != std::errc::not_supported)
    throw RunError(target_, synced);
  file_.closeQuietly();  // the data is on the disk; only the lock goes
  signals::checkpoint();
  removeStaleTemporaries(*files_, folder_, target_, held.modified, abandoned_);
  signals::checkpoint();
}

void FileReplacement::discard() noexcept {
  // Removed while still locked, and only if the name still is ours.
  if (!committed_ && file_.isOpen() && sameFile(*files_, folder_, temporary_, file_.handle()))
    retried([&] { return files_->remove(folder_, temporary_); });
  file_.closeQuietly();
  if (folder_.isOpen()) files_->close(std::exchange(folder_, kNoFile));
}

void removeStaleTemporaries(FileSystem& files, FileHandle folder, const std::string& target, std::int64_t now,
                            const std::vector<std::string>& ours) noexcept {
  std::vector<std::string> names;
  if (retried([&] { return files.list(folder, names); })) return;
  for (const std::string& name : names) {
    if (!isTemporaryNameFor(target, name)) continue;
    FileStatus named;
    if (retried([&] { return files.statusOfName(folder, name, named); }) || named.type != FileType::Regular) continue;
    // Young: perhaps a live run's on another host, which the lock may not reach.
    if (named.modified > now - kStaleTemporaryAge && std::find(ours.begin(), ours.end(), name) == ours.end()) continue;
    FileHandle held;
    if (files.open(folder, name, OpenMode::ReadOnly, held)) continue;  // not ours to open: not ours to judge
    if (!retried([&] { return files.lockExclusive(held); }) && sameFile(files, folder, name, held))
      retried([&] { return files.remove(folder, name); });
    files.close(held);
  }
}

}  // namespace zarn
