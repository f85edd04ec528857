/*
 * Models a folder as a map from names to shared nodes, with open handles pointing at the nodes and
 * not at the names, so an open file outlives its rename or removal. Names and bytes exist twice,
 * live and durable: the sync calls copy live to durable, and a loss of power copies durable back.
 * Every FileSystem operation first passes through enter(), which logs it, runs callbacks and
 * settles its faults, and only then looks at handles and entries. The set-up and inspection
 * methods bypass enter(), so they are neither logged nor struck by faults.
 */
#include "support/file_system_fake.h"

#include <algorithm>
#include <cstring>


namespace zarn {
namespace {

// Gives codes of the generic category, which compare equal to the std::errc values.
std::error_code errorOf(std::errc code) { return std::make_error_code(code); }

}  // namespace

// The whole name has to match, with case counted. For "*.BBS" and "A.B.BBS", the star first takes
// "A"; ".B" then fits but the next "B" meets ".", so the star grows until it holds "A.B" and the
// rest fits.
bool matchesPattern(const std::string& pattern, const std::string& name) {
  // Iterative glob: remember the last "*" and retry from one character further.
  std::size_t p = 0, n = 0, star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star starts out standing for nothing: the pattern moves on while the name stays where
      // it is.
      star = p++;
      resume = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      // A mismatch with no star before it cannot be mended by a retry.
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up here, so any pattern left over other than stars means no match.
  return p == pattern.size();
}

// ---- contents ----

std::shared_ptr<FakeFileSystem::Node> FakeFileSystem::newNode(FileType type) {
  auto node = std::make_shared<Node>();
  node->type = type;
  // Numbers are never reused, so a file put again under an old name shows a different inode.
  node->inode = nextInode_++;
  node->modified = clock_;
  return node;
}

// Makes a fresh node with default mode and owner, so attributes set earlier under this name are
// lost, and a handle already open keeps the old node and its bytes.
void FakeFileSystem::putFile(const std::string& name, std::string bytes) {
  auto node = newNode(FileType::Regular);
  // Copied before the next line moves the string away; the other order would store an unspecified
  // value as durable.
  node->durable = bytes;
  node->bytes = std::move(bytes);
  entries_[name] = node;
  durable_[name] = node;
}

// Entered in both maps, so the folder survives a loss of power without a syncFolder.
void FakeFileSystem::putFolderEntry(const std::string& name) {
  auto node = newNode(FileType::Directory);
  node->mode = 0755;
  entries_[name] = node;
  durable_[name] = node;
}

bool FakeFileSystem::exists(const std::string& name) const { return entries_.contains(name); }

const std::string& FakeFileSystem::contents(const std::string& name) const { return entry(name).bytes; }

// Changes made through this reference leave the modification time alone; use setModified if the
// test depends on it.
std::string& FakeFileSystem::contents(const std::string& name) { return entry(name).bytes; }

void FakeFileSystem::setAttributes(const std::string& name, std::uint32_t mode, std::uint32_t owner,
                                   std::uint32_t group) {
  Node& node = entry(name);
  node.mode = mode;
  node.owner = owner;
  node.group = group;
}

void FakeFileSystem::setModified(const std::string& name, std::int64_t when) { entry(name).modified = when; }

void FakeFileSystem::setMountPoint(const std::string& name) { entry(name).mountPoint = true; }

void FakeFileSystem::setReadOnly(const std::string& name) { entry(name).readOnly = true; }

void FakeFileSystem::setImmutable(const std::string& name) { entry(name).immutable = true; }

// Applies to files created through open(); putFile keeps the node's defaults of 0 and 0.
void FakeFileSystem::setCreator(std::uint32_t owner, std::uint32_t group) {
  creatorOwner_ = owner;
  creatorGroup_ = group;
}

FileStatus FakeFileSystem::attributes(const std::string& name) const { return statusOf(entry(name)); }

std::vector<std::string> FakeFileSystem::names() const {
  std::vector<std::string> all;
  for (const auto& [name, node] : entries_) all.push_back(name);
  return all;
}

// ---- faults ----

void FakeFileSystem::failCall(Call call, const std::string& pattern, int nth, std::error_code error, int repeat) {
  // The window includes both ends: nth 3 with repeat 2 strikes matching calls 3 and 4. Counting
  // starts when the fault is added, so calls already in the log do not count.
  faults_.push_back(Fault{.call = call, .pattern = pattern, .first = nth, .last = nth + repeat - 1,
                          .effect = Effect::Fail, .error = error});
}

void FakeFileSystem::interruptCall(Call call, const std::string& pattern, int nth, int repeat) {
  faults_.push_back(Fault{.call = call, .pattern = pattern, .first = nth, .last = nth + repeat - 1,
                          .effect = Effect::Interrupt, .error = errorOf(std::errc::interrupted)});
}

void FakeFileSystem::shortenCall(Call call, const std::string& pattern, int nth, std::size_t count, int repeat) {
  // Only transfer() reads the limit, so this affects ReadAt and WriteAt alone. A count of 0 makes
  // the transfer succeed with no bytes moved.
  faults_.push_back(Fault{.call = call, .pattern = pattern, .first = nth, .last = nth + repeat - 1,
                          .effect = Effect::Shorten, .count = count});
}

void FakeFileSystem::beforeCall(Call call, const std::string& pattern, int nth, std::function<void()> action) {
  faults_.push_back(Fault{.call = call, .pattern = pattern, .first = nth, .last = nth, .effect = Effect::Before,
                          .action = std::move(action)});
}

// Counts attempts, not successes: a call is logged before its faults are settled.
int FakeFileSystem::calls(Call call, const std::string& pattern) const {
  return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const LoggedCall& logged) {
    return logged.call == call && matchesPattern(pattern, logged.name);
  }));
}

// Settles what happens to one call. The order matters: log, general callback, power check, then
// faults, so a callback that cuts the power already makes the present call fail.
FakeFileSystem::Verdict FakeFileSystem::enter(LoggedCall call) {
  log_.push_back(call);
  if (beforeEach_) {
    // Works on a copy, since the callback may install another one and so destroy the function
    // being run.
    const auto action = beforeEach_;
    action(log_.back());
  }
  Verdict verdict;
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
    // Every matching call is counted, also outside the window, because first and last are
    // positions among all matches.
    ++fault.seen;
    if (fault.seen >= fault.first && fault.seen <= fault.last) due.push_back(i);
  }
  for (const std::size_t i : due) {
    // Counts faults, not calls: two faults due on one call add two, and a Before action adds one
    // as well.
    ++faultsTaken_;
    switch (faults_[i].effect) {
      case Effect::Before: {
        // Copied for the same reason as the indices: an action that adds a fault can move the
        // vector while it runs.
        const std::function<void()> action = faults_[i].action;
        action();
        break;
      }
      case Effect::Fail:
      case Effect::Interrupt:
        // The fault added first decides the error; later ones on the same call still count as
        // taken.
        if (!verdict.error) verdict.error = faults_[i].error;
        break;
      case Effect::Shorten:
        // The tightest limit wins: with counts 8 and 3 the transfer moves at most 3 bytes.
        verdict.limit = std::min(verdict.limit.value_or(faults_[i].count), faults_[i].count);
        break;
    }
  }
  return verdict;
}

// Settles the names first, then the bytes of the files those names lead to, so bytesOf is asked
// about names as they stand after the loss. Mode, owner and modification time have no durable copy
// and stay as they are.
void FakeFileSystem::losePower(const Kept& kept) {
  handles_.clear();
  if (kept.names)
    durable_ = entries_;
  else
    entries_ = durable_;
  for (auto& [name, node] : entries_) {
    if (kept.bytesOf && kept.bytesOf(name)) {
      if (kept.upTo == std::string::npos) {
        node->durable = node->bytes;
      } else {
        // Bounded by both lengths, so the durable size cannot change. With upTo 4, live "ABCDEF"
        // and durable "abc", 3 bytes are overwritten and "ABC" remains.
        const std::size_t overwritten = std::min({kept.upTo, node->bytes.size(), node->durable.size()});
        node->durable.replace(0, overwritten, node->bytes, 0, overwritten);
      }
    }
    // A file whose name was kept but whose bytes were never synced comes back empty, as its
    // durable copy was never filled.
    node->bytes = node->durable;
    node->lockedBy = -1;
  }
}

void FakeFileSystem::cutPower(const Kept& kept) {
  losePower(kept);
  // Nothing sets this back, so a test that wants to go on with a restarted system uses losePower
  // instead.
  powerCut_ = true;
}

// ---- handles ----

FakeFileSystem::Open* FakeFileSystem::find(FileHandle handle) {
  // The pointer leads into the map and holds only until that handle is erased.
  const auto found = handles_.find(handle.value);
  return found == handles_.end() ? nullptr : &found->second;
}

// Null for an unknown handle and for a folder's handle alike; callers that need a file answer both
// with a bad descriptor.
FakeFileSystem::Node* FakeFileSystem::fileOf(FileHandle handle) {
  const Open* open = find(handle);
  return open != nullptr ? open->node.get() : nullptr;
}

bool FakeFileSystem::isFolder(FileHandle handle) {
  const Open* open = find(handle);
  // kCurrentFolder counts as a folder without having been opened; any other folder handle is an
  // open entry with no node.
  return handle == kCurrentFolder || (open != nullptr && open->node == nullptr);
}

std::string FakeFileSystem::nameOf(FileHandle handle) {
  const Open* open = find(handle);
  return open != nullptr ? open->name : std::string();
}

FileStatus FakeFileSystem::statusOf(const Node& node) const {
  // Links are counted from the live names, so a file that was removed or replaced while still open
  // reports 0.
  std::uint64_t links = 0;
  for (const auto& [name, entry] : entries_) links += entry.get() == &node ? 1 : 0;
  return FileStatus{.device = 1, .inode = node.inode, .type = node.type, .mode = node.mode, .owner = node.owner,
                    .group = node.group, .size = node.bytes.size(), .links = links, .modified = node.modified,
                    .mountPoint = node.mountPoint, .readOnly = node.readOnly, .immutable = node.immutable};
}

FileHandle FakeFileSystem::add(Open open) {
  // Values are not reused, so a stale handle cannot come to mean a file opened later.
  const std::intptr_t value = nextHandle_++;
  handles_.emplace(value, std::move(open));
  return FileHandle{value};
}

// ---- FileSystem: files ----

std::error_code FakeFileSystem::open(FileHandle folder, const std::string& name, OpenMode mode, FileHandle& file,
                                     bool* created) {
  // Cleared before anything can fail, so each early return leaves it false.
  if (created != nullptr) *created = false;
  if (const Verdict verdict = enter({Call::Open, name}); verdict.error) return verdict.error;
  if (!isFolder(folder)) return errorOf(std::errc::bad_file_descriptor);
  auto found = entries_.find(name);
  // Comes before the type check, so CreateNew on a folder's name also reports that the name
  // exists.
  if (found != entries_.end() && mode == OpenMode::CreateNew) return errorOf(std::errc::file_exists);
  const bool made = found == entries_.end();
  if (made) {
    if (mode == OpenMode::ReadOnly) return errorOf(std::errc::no_such_file_or_directory);
    auto node = newNode(FileType::Regular);
    node->owner = creatorOwner_;
    node->group = creatorGroup_;
    if (mode == OpenMode::CreateNew) node->mode = 0600;
    // Goes into the live names only: until syncFolder runs, a loss of power takes the new file
    // away.
    found = entries_.emplace(name, node).first;
  }
  const std::shared_ptr<Node> node = found->second;
  if (node->type != FileType::Regular) return Refusal::NotPlainFile;
  const bool writable = mode == OpenMode::ReadWriteCreate || mode == OpenMode::CreateNew;
  // As any user but root finds a file whose mode lets no one write it.
  if (writable && (node->mode & 0222) == 0) return errorOf(std::errc::permission_denied);
  if (created != nullptr) *created = made;
  // A handle from CreateNew can write but not read; readAt on it gives a bad descriptor.
  file = add(Open{.node = node, .name = name, .readable = mode != OpenMode::CreateNew, .writable = writable});
  return {};
}

// Serves reads and writes: exactly one of `in` and `out` is set, and that decides the direction.
// The log keeps the size asked for, not the size moved.
IoResult FakeFileSystem::transfer(Call call, FileHandle file, std::uint64_t offset, void* in, const void* out,
                                  std::size_t size) {
  const Verdict verdict = enter({call, nameOf(file), offset, size});
  if (verdict.error) return IoResult{0, verdict.error};
  // Looked up after enter(), because a callback run there may have closed the handle or lost the
  // power.
  const Open* open = find(file);
  if (open == nullptr || open->node == nullptr || (in != nullptr && !open->readable) ||
      (out != nullptr && !open->writable))
    return IoResult{0, errorOf(std::errc::bad_file_descriptor)};
  const std::size_t wanted = std::min(size, verdict.limit.value_or(size));
  std::string& bytes = open->node->bytes;
  std::size_t count = 0;
  if (in != nullptr) {
    // The test on the offset keeps the unsigned subtraction from wrapping. With 10 bytes in the
    // file, a read of 4 at offset 8 brings 2, and one at offset 10 or beyond brings 0 without an
    // error.
    if (offset < bytes.size()) count = std::min<std::uint64_t>(wanted, bytes.size() - offset);
    if (count != 0) std::memcpy(in, bytes.data() + offset, count);
  } else {
    // Writing past the end leaves a gap of zero bytes, as a real file would.
    if (wanted != 0) {
      if (bytes.size() < offset + wanted) bytes.resize(offset + wanted, '\0');
      std::memcpy(bytes.data() + offset, out, wanted);
      open->node->modified = clock_;
    }
    // A shortened write reports success with the smaller count, so the caller has to notice and
    // continue.
    count = wanted;
  }
  return IoResult{count, {}};
}

IoResult FakeFileSystem::readAt(FileHandle file, std::uint64_t offset, void* data, std::size_t size) {
  return transfer(Call::ReadAt, file, offset, data, nullptr, size);
}

IoResult FakeFileSystem::writeAt(FileHandle file, std::uint64_t offset, const void* data, std::size_t size) {
  return transfer(Call::WriteAt, file, offset, nullptr, data, size);
}

// Both kinds of sync make all the file's bytes durable and differ only in the Call that faults and
// the log see. The name is not covered; that takes syncFolder. A failed sync leaves the older
// durable bytes.
std::error_code FakeFileSystem::sync(Call call, FileHandle file) {
  if (const Verdict verdict = enter({call, nameOf(file)}); verdict.error) return verdict.error;
  Node* node = fileOf(file);
  if (node == nullptr) return errorOf(std::errc::bad_file_descriptor);
  node->durable = node->bytes;
  return {};
}

std::error_code FakeFileSystem::syncData(FileHandle file) { return sync(Call::SyncData, file); }

std::error_code FakeFileSystem::syncAll(FileHandle file) { return sync(Call::SyncAll, file); }

std::error_code FakeFileSystem::close(FileHandle file) {
  // The verdict is kept, not returned at once, since the handle has to go even when the close is
  // to fail.
  const Verdict verdict = enter({Call::Close, nameOf(file)});
  const auto found = handles_.find(file.value);
  if (found == handles_.end()) return errorOf(std::errc::bad_file_descriptor);
  // Released whatever the result, as a real close does.
  if (found->second.node != nullptr && found->second.node->lockedBy == file.value) found->second.node->lockedBy = -1;
  handles_.erase(found);
  return verdict.error;
}

std::error_code FakeFileSystem::statusOfFile(FileHandle file, FileStatus& out) {
  if (const Verdict verdict = enter({Call::StatusOfFile, nameOf(file)}); verdict.error) return verdict.error;
  if (const Node* node = fileOf(file)) {
    out = statusOf(*node);
  } else if (isFolder(file)) {
    // Inode 0 is the folder's alone, as nodes are numbered from 1.
    out = FileStatus{.device = 1, .inode = 0, .type = FileType::Directory, .mode = 0755};
  } else {
    return errorOf(std::errc::bad_file_descriptor);
  }
  return {};
}

// The change runs only once faults and handle have been checked, so a failed call leaves the node
// untouched.
std::error_code FakeFileSystem::changeAttributes(Call call, FileHandle file, const std::function<void(Node&)>& change) {
  if (const Verdict verdict = enter({call, nameOf(file)}); verdict.error) return verdict.error;
  Node* node = fileOf(file);
  if (node == nullptr) return errorOf(std::errc::bad_file_descriptor);
  change(*node);
  return {};
}

std::error_code FakeFileSystem::setMode(FileHandle file, std::uint32_t mode) {
  // Keeps the permission and set-id bits and drops any file type bits: 0100644 becomes 0644.
  return changeAttributes(Call::SetMode, file, [&](Node& node) { node.mode = mode & 07777; });
}

std::error_code FakeFileSystem::setOwner(FileHandle file, std::uint32_t owner, std::uint32_t group) {
  return changeAttributes(Call::SetOwner, file, [&](Node& node) {
    if (owner != kKeepId) node.owner = owner;
    if (group != kKeepId) node.group = group;
  });
}

std::error_code FakeFileSystem::lockExclusive(FileHandle file) {
  if (const Verdict verdict = enter({Call::Lock, nameOf(file)}); verdict.error) return verdict.error;
  Node* node = fileOf(file);
  if (node == nullptr) return errorOf(std::errc::bad_file_descriptor);
  // The lock belongs to a handle, so a second handle on the same file is refused at once, without
  // waiting, while the holder may lock again. A holder that is no longer open does not count.
  if (node->lockedBy != -1 && node->lockedBy != file.value && handles_.contains(node->lockedBy))
    return errorOf(std::errc::resource_unavailable_try_again);
  node->lockedBy = file.value;
  return {};
}

// ---- FileSystem: the folder ----

std::error_code FakeFileSystem::openFolderOf(FileHandle folder, const std::string& name, FileHandle& opened,
                                             std::string& leaf) {
  if (const Verdict verdict = enter({Call::OpenFolder, name}); verdict.error) return verdict.error;
  if (!isFolder(folder)) return errorOf(std::errc::bad_file_descriptor);
  leaf = name;
  // This is a handle of its own: it counts in openHandles() until closed, and its calls are
  // matched under ".".
  opened = add(Open{.node = nullptr, .name = "."});
  return {};
}

std::error_code FakeFileSystem::statusOfName(FileHandle folder, const std::string& name, FileStatus& out) {
  if (const Verdict verdict = enter({Call::StatusOfName, name}); verdict.error) return verdict.error;
  if (!isFolder(folder)) return errorOf(std::errc::bad_file_descriptor);
  const auto found = entries_.find(name);
  if (found == entries_.end()) return errorOf(std::errc::no_such_file_or_directory);
  out = statusOf(*found->second);
  return {};
}

// Changes live names only, so before syncFolder a loss of power brings back the old arrangement.
// The replaced file's node lives on while a handle or the durable names hold it.
std::error_code FakeFileSystem::rename(FileHandle folder, const std::string& from, const std::string& to) {
  if (const Verdict verdict = enter({Call::Rename, from}); verdict.error) return verdict.error;
  if (!isFolder(folder)) return errorOf(std::errc::bad_file_descriptor);
  const auto source = entries_.find(from);
  if (source == entries_.end()) return errorOf(std::errc::no_such_file_or_directory);
  if (const auto target = entries_.find(to); target != entries_.end()) {
    const Node& replaced = *target->second;
    if (replaced.type == FileType::Directory) return errorOf(std::errc::is_a_directory);
    if (replaced.mountPoint) return errorOf(std::errc::device_or_resource_busy);
    if (replaced.readOnly) return errorOf(std::errc::permission_denied);
    if (replaced.immutable) return errorOf(std::errc::operation_not_permitted);
  }
  // Without this, the erase below would remove the file that was just assigned to the same name.
  if (from == to) return {};
  entries_[to] = source->second;
  entries_.erase(from);
  return {};
}

std::error_code FakeFileSystem::remove(FileHandle folder, const std::string& name) {
  if (const Verdict verdict = enter({Call::Remove, name}); verdict.error) return verdict.error;
  if (!isFolder(folder)) return errorOf(std::errc::bad_file_descriptor);
  const auto found = entries_.find(name);
  if (found == entries_.end()) return errorOf(std::errc::no_such_file_or_directory);
  if (found->second->type == FileType::Directory) return errorOf(std::errc::is_a_directory);
  if (found->second->readOnly) return errorOf(std::errc::permission_denied);
  if (found->second->immutable) return errorOf(std::errc::operation_not_permitted);
  // Drops the name only; open handles go on reading and writing the node.
  entries_.erase(found);
  return {};
}

std::error_code FakeFileSystem::list(FileHandle folder, std::vector<std::string>& names) {
  if (const Verdict verdict = enter({Call::List, "."}); verdict.error) return verdict.error;
  if (!isFolder(folder)) return errorOf(std::errc::bad_file_descriptor);
  // The parameter hides the method of the same name, hence the explicit this.
  names = this->names();
  return {};
}

std::error_code FakeFileSystem::syncFolder(FileHandle folder) {
  if (const Verdict verdict = enter({Call::SyncFolder, "."}); verdict.error) return verdict.error;
  if (!isFolder(folder)) return errorOf(std::errc::bad_file_descriptor);
  // Saves which name leads to which node, not the bytes: a new file also needs its own sync to
  // keep its contents.
  durable_ = entries_;
  return {};
}

}  // namespace zarn
