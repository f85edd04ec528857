/*
 * Holds folders and files in memory, with scripted faults and power cuts. Folders map names to
 * shared nodes, and both keep two states: the current one (entries, bytes) and the durable one
 * that a sync copies it to. A file call first passes through enter, which logs it, runs hooks and
 * returns a verdict; only then does it look up its handle and touch the node. losePower drops the
 * handles and falls back to the durable state, except for what its argument keeps. The set-up
 * methods skip enter, so they are neither logged nor made to fail.
 */
#include "msgbase/file_system_fake.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/run_error.h"

namespace zarn {
namespace {

// Generic codes, so they compare equal to the std::errc conditions that callers test for.
std::error_code errorOf(std::errc code) { return std::make_error_code(code); }

}  // namespace

// The whole name must match. With "a*c" and "abcc", the star first takes nothing, then "b"; the
// first "c" matches but leaves one over, so the star is widened to "bc" and the last "c" ends the
// match.
bool matchesPattern(const std::string& pattern, const std::string& name) {
  // Iterative glob: remember the last "*" and retry from one character further.
  std::size_t p = 0, n = 0, star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string::npos) {
      // The star swallows one more character and the pattern after it starts afresh. Only the last
      // star is ever widened, which is enough because an earlier one has already found its
      // shortest fit.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left at the end match nothing; any other pattern character left over means that the name
  // was too short.
  return p == pattern.size();
}

// pathOf turns kCurrentFolder into ".", so this folder has to exist from the start.
FakeFileSystem::FakeFileSystem() { folders_["."]; }

// ---- contents ----

void FakeFileSystem::addFolder(const std::string& path) { folders_[path]; }

// Inode numbers only count up, so a file put again under an old name is a different file to
// sameFileAs.
std::shared_ptr<FakeFileSystem::Node> FakeFileSystem::newNode(FileType type) {
  auto node = std::make_shared<Node>();
  node->type = type;
  node->inode = nextInode_++;
  node->modified = clock_;
  return node;
}

// Throws for an unknown path, where operator[] would quietly create the folder and hide a mistyped
// name.
FakeFileSystem::Folder& FakeFileSystem::folderAt(const std::string& path) {
  const auto found = folders_.find(path);
  if (found == folders_.end()) throw std::out_of_range("no folder " + path + " in the fake");
  return found->second;
}

const FakeFileSystem::Folder& FakeFileSystem::folderAt(const std::string& path) const {
  // The other overload only looks the path up, so the cast changes nothing and shares its error.
  return const_cast<FakeFileSystem*>(this)->folderAt(path);
}

// Both states are filled, so the file counts as synced and survives losePower. Putting a name
// again makes a new node; handles open on the old one keep the old bytes.
void FakeFileSystem::putFile(const std::string& name, std::string bytes, const std::string& folder) {
  Folder& at = folderAt(folder);
  auto node = newNode(FileType::Regular);
  // Has to come before the move below, which empties the parameter.
  node->durable = bytes;
  node->bytes = std::move(bytes);
  at.entries[name] = node;
  at.durable[name] = node;
}

// Makes only an entry of directory type. Nothing is added to folders_, so opening it with
// openFolder also takes an addFolder for that path.
void FakeFileSystem::putFolderEntry(const std::string& name, const std::string& folder) {
  Folder& at = folderAt(folder);
  auto node = newNode(FileType::Directory);
  node->mode = 0755;
  at.entries[name] = node;
  at.durable[name] = node;
}

bool FakeFileSystem::exists(const std::string& name, const std::string& folder) const {
  return folderAt(folder).entries.contains(name);
}

const std::string& FakeFileSystem::contents(const std::string& name, const std::string& folder) const {
  return folderAt(folder).entries.at(name)->bytes;
}

// Edits through this reference change the current bytes at once, but neither the durable copy nor
// the modified time. A missing name throws std::out_of_range.
std::string& FakeFileSystem::contents(const std::string& name, const std::string& folder) {
  return folderAt(folder).entries.at(name)->bytes;
}

void FakeFileSystem::setAttributes(const std::string& name, std::uint32_t mode, std::uint32_t owner,
                                   std::uint32_t group, const std::string& folder) {
  // Attributes have no durable copy: a change to them outlives losePower without any sync.
  Node& node = *folderAt(folder).entries.at(name);
  node.mode = mode;
  node.owner = owner;
  node.group = group;
}

void FakeFileSystem::setModified(const std::string& name, std::int64_t when, const std::string& folder) {
  folderAt(folder).entries.at(name)->modified = when;
}

// Makes rename refuse to replace this name, with device_or_resource_busy.
void FakeFileSystem::setMountPoint(const std::string& name, const std::string& folder) {
  folderAt(folder).entries.at(name)->mountPoint = true;
}

void FakeFileSystem::setReadOnly(const std::string& name, const std::string& folder) {
  folderAt(folder).entries.at(name)->readOnly = true;
}

void FakeFileSystem::setImmutable(const std::string& name, const std::string& folder) {
  folderAt(folder).entries.at(name)->immutable = true;
}

// Applies to files that open or createExclusive make from now on; existing nodes and those of
// putFile are not touched.
void FakeFileSystem::setCreator(std::uint32_t owner, std::uint32_t group) {
  creatorOwner_ = owner;
  creatorGroup_ = group;
}

FileStatus FakeFileSystem::attributes(const std::string& name, const std::string& folder) const {
  return statusOf(*folderAt(folder).entries.at(name));
}

std::vector<std::string> FakeFileSystem::names(const std::string& folder) const {
  std::vector<std::string> all;
  for (const auto& [name, node] : folderAt(folder).entries) all.push_back(name);
  return all;
}

// ---- faults ----

void FakeFileSystem::failCall(Call call, const std::string& pattern, int nth, std::error_code error, int repeat) {
  // Matching calls are counted from 1 and both ends are included: nth 2 with repeat 3 gives first
  // 2 and last 4, so the second, third and fourth matching calls fail.
  faults_.push_back(Fault{.call = call, .pattern = pattern, .first = nth, .last = nth + repeat - 1,
                          .effect = Effect::Fail, .error = error});
}

void FakeFileSystem::interruptCall(Call call, const std::string& pattern, int nth, int repeat) {
  faults_.push_back(Fault{.call = call, .pattern = pattern, .first = nth, .last = nth + repeat - 1,
                          .effect = Effect::Interrupt, .error = errorOf(std::errc::interrupted)});
}

void FakeFileSystem::shortenCall(Call call, const std::string& pattern, int nth, std::size_t count, int repeat) {
  // Only transfer looks at the limit; on other calls the fault is counted but changes nothing. A
  // 10-byte write shortened to 4 stores 4 bytes and returns 4 without an error.
  faults_.push_back(Fault{.call = call, .pattern = pattern, .first = nth, .last = nth + repeat - 1,
                          .effect = Effect::Shorten, .count = count});
}

void FakeFileSystem::beforeCall(Call call, const std::string& pattern, int nth, std::function<void()> action) {
  // First and last are the same, so the action runs for one call only, before that call has had
  // any effect.
  faults_.push_back(Fault{.call = call, .pattern = pattern, .first = nth, .last = nth, .effect = Effect::Before,
                          .action = std::move(action)});
}

// The log stays, so calls() goes on counting from where it was.
void FakeFileSystem::clearFaults() { faults_.clear(); }

// Counts attempts, not successes: enter logs a call before deciding whether it fails.
int FakeFileSystem::calls(Call call, const std::string& pattern) const {
  return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const LoggedCall& logged) {
    return logged.call == call && matchesPattern(pattern, logged.name);
  }));
}

// Callers must look up handles and entries after this returns, because a hook or an action may
// change them, for example by losePower, which empties the handle table.
FakeFileSystem::Verdict FakeFileSystem::enter(LoggedCall call) {
  log_.push_back(call);
  if (beforeEach_) {
    // Run from a copy, so that the hook may replace or clear beforeEach_ while it runs.
    const auto action = beforeEach_;
    action(log_.back());
  }
  Verdict verdict;
  // Tested after the hook, so a hook that cuts the power already fails the call it was run for.
  // Faults are not counted while the power is off.
  if (powerCut_) {
    verdict.error = errorOf(std::errc::io_error);
    return verdict;
  }
  // Count every matching fault first, so that faults on the same call keep step.
  // Indices, not pointers: an action may add faults, which moves them.
  std::vector<std::size_t> due;
  for (std::size_t i = 0; i < faults_.size(); ++i) {
    Fault& fault = faults_[i];
    if (fault.call != call.call || !matchesPattern(fault.pattern, call.name)) continue;
    ++fault.seen;
    if (fault.seen >= fault.first && fault.seen <= fault.last) due.push_back(i);
  }
  // Faults due on one call are combined in the order they were added: all actions run, the first
  // error stands and the smallest limit wins, so limits of 8 and 4 give 4.
  for (const std::size_t i : due) {
    ++faultsTaken_;
    switch (faults_[i].effect) {
      case Effect::Before: {
        // The copy keeps the function in place while it runs, even if it adds faults and the
        // vector moves its elements.
        const std::function<void()> action = faults_[i].action;
        action();
        break;
      }
      case Effect::Fail:
      case Effect::Interrupt:
        if (!verdict.error) verdict.error = faults_[i].error;
        break;
      case Effect::Shorten:
        verdict.limit = std::min(verdict.limit.value_or(faults_[i].count), faults_[i].count);
        break;
    }
  }
  return verdict;
}

// The names are settled first, because the loop over the bytes goes through the entries that
// survived. Handle numbers from before are unknown afterwards, as after a restart.
void FakeFileSystem::losePower(const Kept& kept) {
  handles_.clear();
  for (auto& [path, folder] : folders_) {
    if (kept.names)
      folder.durable = folder.entries;
    else
      folder.entries = folder.durable;
    for (auto& [name, node] : folder.entries) {
      if (kept.bytesOf && kept.bytesOf(name)) {
        if (kept.upTo == std::string::npos) {
          node->durable = node->bytes;
        } else {
          // Only the overwritten part of the durable bytes changes, never their length. With
          // durable "aaaa", current "bbbbbb" and upTo 2 the file comes back as "bbaa"; with upTo 6
          // as "bbbb".
          const std::size_t overwritten = std::min({kept.upTo, node->bytes.size(), node->durable.size()});
          node->durable.replace(0, overwritten, node->bytes, 0, overwritten);
        }
      }
      // From here both states agree, and the lock goes because its holder's handle is gone.
      node->bytes = node->durable;
      node->lockedBy = -1;
    }
  }
}

// After losePower alone, calls work again on what survived; with the flag set, enter answers
// io_error instead.
void FakeFileSystem::cutPower(const Kept& kept) {
  losePower(kept);
  powerCut_ = true;
}

// ---- handles ----

FakeFileSystem::Open* FakeFileSystem::find(FileHandle handle) {
  const auto found = handles_.find(handle.value);
  return found == handles_.end() ? nullptr : &found->second;
}

// A closed handle or a file's handle gives an empty path; callers report a bad descriptor when
// folders_ does not hold the path.
std::string FakeFileSystem::pathOf(FileHandle folder) {
  if (folder == kCurrentFolder) return ".";
  const Open* open = find(folder);
  return open != nullptr && open->node == nullptr ? open->folder : std::string();
}

// This is the name that the log and fault patterns see. A file keeps the name it was opened by,
// even after a rename.
std::string FakeFileSystem::nameOf(FileHandle handle) {
  const Open* open = find(handle);
  if (open == nullptr) return std::string();
  return open->node == nullptr ? open->folder : open->name;
}

FakeFileSystem::Entries* FakeFileSystem::entriesIn(FileHandle folder) {
  const auto found = folders_.find(pathOf(folder));
  return found == folders_.end() ? nullptr : &found->second.entries;
}

// Links are counted by searching the current entries of all folders for this very node, so a file
// that was removed but is still open reports 0.
FileStatus FakeFileSystem::statusOf(const Node& node) const {
  std::uint64_t links = 0;
  for (const auto& [path, folder] : folders_)
    for (const auto& [name, entry] : folder.entries) links += entry.get() == &node ? 1 : 0;
  return FileStatus{.device = 1, .inode = node.inode, .type = node.type, .mode = node.mode, .owner = node.owner,
                    .group = node.group, .size = node.bytes.size(), .links = links, .modified = node.modified,
                    .mountPoint = node.mountPoint, .readOnly = node.readOnly, .immutable = node.immutable};
}

// Numbers are not handed out twice, so a closed handle cannot come to mean another file, nor a
// stale lockedBy another holder.
FileHandle FakeFileSystem::add(Open open) {
  const std::intptr_t value = nextHandle_++;
  handles_.emplace(value, std::move(open));
  return FileHandle{value};
}

// ---- FileSystem: files ----

FileHandle FakeFileSystem::open(FileHandle folder, const std::string& name, OpenMode mode) {
  const Verdict verdict = enter({Call::Open, name});
  if (verdict.error) throw RunError(name, verdict.error.message());
  const std::string path = pathOf(folder);
  if (!folders_.contains(path)) throw RunError(name, errorOf(std::errc::bad_file_descriptor).message());
  Entries& entries = folders_.at(path).entries;
  auto found = entries.find(name);
  const bool create = mode != OpenMode::ReadOnly;
  if (found == entries.end()) {
    if (!create) throw RunError(name, errorOf(std::errc::no_such_file_or_directory).message());
    // The name enters only the current table: until syncFolder runs, losePower makes the new file
    // vanish, even if its bytes were synced.
    found = entries.emplace(name, newNode(FileType::Regular)).first;
    found->second->owner = creatorOwner_;
    found->second->group = creatorGroup_;
  }
  const std::shared_ptr<Node> node = found->second;
  if (node->type != FileType::Regular) throw RunError(name, "not a plain file");
  // ReadCreate may make the file but still gets a handle that cannot write.
  const bool writable = mode != OpenMode::ReadOnly && mode != OpenMode::ReadCreate;
  // As any user but root finds a file whose mode lets no one write it.
  if (writable && (node->mode & 0222) == 0) throw RunError(name, errorOf(std::errc::permission_denied).message());
  return add(Open{.node = node, .folder = path, .name = name,
                  .readable = mode == OpenMode::ReadWriteCreate || mode == OpenMode::ReadOnly ||
                              mode == OpenMode::ReadCreate,
                  .writable = writable});
}

// Serves reads (`in` set) and writes (`out` set). Without an offset it works at the handle's own
// position and moves it on.
IoResult FakeFileSystem::transfer(Call call, FileHandle file, std::optional<std::uint64_t> offset, void* in,
                                  const void* out, std::size_t size) {
  const Verdict verdict = enter({call, nameOf(file), offset.value_or(0), size});
  if (verdict.error) return IoResult{0, verdict.error};
  Open* open = find(file);
  if (open == nullptr || open->node == nullptr || (in != nullptr && !open->readable) ||
      (out != nullptr && !open->writable))
    return IoResult{0, errorOf(std::errc::bad_file_descriptor)};
  const std::size_t wanted = std::min(size, verdict.limit.value_or(size));
  std::string& bytes = open->node->bytes;
  const std::uint64_t at = offset.value_or(open->position);
  std::size_t count = 0;
  if (in != nullptr) {
    // The test keeps the unsigned subtraction from wrapping past the end, where a read gives 0
    // bytes and no error. Reading 4 bytes at 8 of a 10-byte file gives 2.
    if (at < bytes.size()) count = std::min<std::uint64_t>(wanted, bytes.size() - at);
    if (count != 0) std::memcpy(in, bytes.data() + at, count);
  } else {
    // Writing past the end leaves a gap of zero bytes, as a real file would.
    if (wanted != 0) {
      // Writing 2 bytes at offset 5 of a 3-byte file makes it 7 long, with zeros at 3 and 4. An
      // empty write changes neither size nor time.
      if (bytes.size() < at + wanted) bytes.resize(at + wanted, '\0');
      std::memcpy(bytes.data() + at, out, wanted);
      open->node->modified = clock_;
    }
    count = wanted;
  }
  // Calls with an offset leave the position alone, as pread and pwrite do.
  if (!offset) open->position = at + count;
  return IoResult{count, {}};
}

IoResult FakeFileSystem::readAt(FileHandle file, std::uint64_t offset, void* data, std::size_t size) {
  return transfer(Call::ReadAt, file, offset, data, nullptr, size);
}

IoResult FakeFileSystem::writeAt(FileHandle file, std::uint64_t offset, const void* data, std::size_t size) {
  return transfer(Call::WriteAt, file, offset, nullptr, data, size);
}

IoResult FakeFileSystem::read(FileHandle file, void* data, std::size_t size) {
  return transfer(Call::Read, file, std::nullopt, data, nullptr, size);
}

IoResult FakeFileSystem::write(FileHandle file, const void* data, std::size_t size) {
  return transfer(Call::Write, file, std::nullopt, nullptr, data, size);
}

// Makes the bytes durable but not the name, which needs syncFolder. syncData and syncAll differ
// only in the call that is logged and matched.
std::error_code FakeFileSystem::sync(Call call, FileHandle file) {
  const Verdict verdict = enter({call, nameOf(file)});
  if (verdict.error) return verdict.error;
  Open* open = find(file);
  if (open == nullptr || open->node == nullptr) return errorOf(std::errc::bad_file_descriptor);
  open->node->durable = open->node->bytes;
  return {};
}

std::error_code FakeFileSystem::syncData(FileHandle file) { return sync(Call::SyncData, file); }

std::error_code FakeFileSystem::syncAll(FileHandle file) { return sync(Call::SyncAll, file); }

// A scripted error is held back until the handle is gone, so closing again after a failure gives
// bad_file_descriptor.
std::error_code FakeFileSystem::close(FileHandle file) {
  const Verdict verdict = enter({Call::Close, nameOf(file)});
  const auto found = handles_.find(file.value);
  if (found == handles_.end()) return errorOf(std::errc::bad_file_descriptor);
  // Released whatever the result, as a real close does.
  if (found->second.node != nullptr && found->second.node->lockedBy == file.value) found->second.node->lockedBy = -1;
  handles_.erase(found);
  return verdict.error;
}

std::error_code FakeFileSystem::statusOfFile(FileHandle file, FileStatus& out) {
  const Verdict verdict = enter({Call::StatusOfFile, nameOf(file)});
  if (verdict.error) return verdict.error;
  Open* open = find(file);
  if (open == nullptr) return errorOf(std::errc::bad_file_descriptor);
  // An open folder has no node of its own, so it reports fixed values.
  if (open->node == nullptr) {
    out = FileStatus{.device = 1, .inode = 0, .type = FileType::Directory, .mode = 0755};
    return {};
  }
  out = statusOf(*open->node);
  return {};
}

// The change is applied only once the verdict and the handle have passed, so a failed call leaves
// the node as it was.
std::error_code FakeFileSystem::changeAttributes(Call call, FileHandle file, const std::function<void(Node&)>& change) {
  const Verdict verdict = enter({call, nameOf(file)});
  if (verdict.error) return verdict.error;
  Open* open = find(file);
  if (open == nullptr || !open->node) return errorOf(std::errc::bad_file_descriptor);
  change(*open->node);
  return {};
}

std::error_code FakeFileSystem::setMode(FileHandle file, std::uint32_t mode) {
  return changeAttributes(Call::SetMode, file, [&](Node& node) { node.mode = mode & 07777; });
}

std::error_code FakeFileSystem::setOwner(FileHandle file, std::uint32_t owner, std::uint32_t group) {
  return changeAttributes(Call::SetOwner, file, [&](Node& node) {
    if (owner != kKeepId) node.owner = owner;
    if (group != kKeepId) node.group = group;
  });
}

std::error_code FakeFileSystem::lockExclusive(FileHandle file) {
  const Verdict verdict = enter({Call::Lock, nameOf(file)});
  if (verdict.error) return verdict.error;
  Open* open = find(file);
  if (open == nullptr || open->node == nullptr) return errorOf(std::errc::bad_file_descriptor);
  Node& node = *open->node;
  // The lock belongs to the node, so a second handle on the same file is refused, while the holder
  // may lock again. A holder missing from the handle table no longer counts. isLockHeld recognises
  // this error.
  if (node.lockedBy != -1 && node.lockedBy != file.value && handles_.contains(node.lockedBy))
    return errorOf(std::errc::resource_unavailable_try_again);
  node.lockedBy = file.value;
  return {};
}

// ---- FileSystem: folders ----

FileHandle FakeFileSystem::openFolder(const std::string& path) {
  const Verdict verdict = enter({Call::OpenFolder, path});
  if (verdict.error) throw RunError(path, verdict.error.message());
  if (!folders_.contains(path)) throw RunError(path, errorOf(std::errc::no_such_file_or_directory).message());
  // The null node is what marks a handle as a folder; the calls that need a file refuse it.
  return add(Open{.node = nullptr, .folder = path, .name = path});
}

// Follows no links: the leaf is the name as given, whether or not it exists, and the new handle
// stands for the same folder. It is separate from `folder` and has to be closed by itself.
FileHandle FakeFileSystem::openFolderOf(FileHandle folder, const std::string& name, std::string& leaf) {
  const Verdict verdict = enter({Call::OpenFolder, name});
  if (verdict.error) throw RunError(name, verdict.error.message());
  const std::string path = pathOf(folder);
  if (!folders_.contains(path)) throw RunError(name, errorOf(std::errc::bad_file_descriptor).message());
  leaf = name;
  return add(Open{.node = nullptr, .folder = path, .name = path});
}

FileHandle FakeFileSystem::createExclusive(FileHandle folder, const std::string& name) {
  const Verdict verdict = enter({Call::CreateExclusive, name});
  if (verdict.error) throw RunError(name, verdict.error.message());
  const std::string path = pathOf(folder);
  if (!folders_.contains(path)) throw RunError(name, errorOf(std::errc::bad_file_descriptor).message());
  Entries& entries = folders_.at(path).entries;
  // Any entry of that name is refused, a directory too, before anything is changed.
  if (entries.contains(name)) throw RunError(name, errorOf(std::errc::file_exists).message());
  auto node = newNode(FileType::Regular);
  node->mode = 0600;
  node->owner = creatorOwner_;
  node->group = creatorGroup_;
  entries[name] = node;
  // Write only: reading back through this handle gives bad_file_descriptor.
  return add(Open{.node = node, .folder = path, .name = name, .readable = false, .writable = true});
}

std::error_code FakeFileSystem::statusOfName(FileHandle folder, const std::string& name, FileStatus& out) {
  const Verdict verdict = enter({Call::StatusOfName, name});
  if (verdict.error) return verdict.error;
  const Entries* within = entriesIn(folder);
  if (within == nullptr) return errorOf(std::errc::bad_file_descriptor);
  const Entries& entries = *within;
  const auto found = entries.find(name);
  if (found == entries.end()) return errorOf(std::errc::no_such_file_or_directory);
  out = statusOf(*found->second);
  return {};
}

// Logged under the old name, so a fault pattern has to match `from`, not `to`. The refusals look
// at the target alone.
std::error_code FakeFileSystem::rename(FileHandle folder, const std::string& from, const std::string& to) {
  const Verdict verdict = enter({Call::Rename, from});
  if (verdict.error) return verdict.error;
  Entries* found = entriesIn(folder);
  if (found == nullptr) return errorOf(std::errc::bad_file_descriptor);
  Entries& entries = *found;
  const auto source = entries.find(from);
  if (source == entries.end()) return errorOf(std::errc::no_such_file_or_directory);
  const auto target = entries.find(to);
  if (target != entries.end() && target->second->type == FileType::Directory)
    return errorOf(std::errc::is_a_directory);
  if (target != entries.end() && target->second->mountPoint) return errorOf(std::errc::device_or_resource_busy);
  if (target != entries.end() && target->second->readOnly) return errorOf(std::errc::permission_denied);
  if (target != entries.end() && target->second->immutable) return errorOf(std::errc::operation_not_permitted);
  // Without this the erase below would remove the file's only entry here.
  if (from == to) return {};
  // The node itself moves, keeping inode, attributes and lock. A replaced file lives on only
  // through other entries or open handles, and until syncFolder a power loss brings the old names
  // back.
  entries[to] = source->second;
  entries.erase(from);
  return {};
}

// Value and category must both agree, so the same number from another category does not count.
bool FakeFileSystem::isMomentary(const std::error_code& renameError) const {
  for (const std::error_code& error : momentary_)
    if (error == renameError) return true;
  return false;
}

std::error_code FakeFileSystem::remove(FileHandle folder, const std::string& name) {
  const Verdict verdict = enter({Call::Remove, name});
  if (verdict.error) return verdict.error;
  Entries* within = entriesIn(folder);
  if (within == nullptr) return errorOf(std::errc::bad_file_descriptor);
  Entries& entries = *within;
  const auto found = entries.find(name);
  if (found == entries.end()) return errorOf(std::errc::no_such_file_or_directory);
  if (found->second->type == FileType::Directory) return errorOf(std::errc::is_a_directory);
  if (found->second->readOnly) return errorOf(std::errc::permission_denied);
  if (found->second->immutable) return errorOf(std::errc::operation_not_permitted);
  // Only the entry goes. Open handles still reach the node, and the durable table keeps the name
  // until syncFolder.
  entries.erase(found);
  return {};
}

std::error_code FakeFileSystem::list(FileHandle folder, std::vector<std::string>& names) {
  const std::string path = pathOf(folder);
  const Verdict verdict = enter({Call::List, path});
  if (verdict.error) return verdict.error;
  if (!folders_.contains(path)) return errorOf(std::errc::bad_file_descriptor);
  // Cleared only now, so a failed call leaves the caller's list untouched.
  names.clear();
  for (const auto& [name, node] : folders_.at(path).entries) names.push_back(name);
  return {};
}

std::error_code FakeFileSystem::syncFolder(FileHandle folder) {
  const std::string path = pathOf(folder);
  const Verdict verdict = enter({Call::SyncFolder, path});
  if (verdict.error) return verdict.error;
  if (!folders_.contains(path)) return errorOf(std::errc::bad_file_descriptor);
  Folder& at = folders_.at(path);
  // Copies names and node pointers, not bytes: a new file whose folder was synced but whose data
  // was not comes back empty after losePower.
  at.durable = at.entries;
  return {};
}

}  // namespace zarn
