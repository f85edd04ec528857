// FakeFileSystem: a FileSystem of one folder held in memory, for tests. Any
// call can be made to fail with a chosen error, be interrupted (EINTR), be
// cut short, or have a callback run just before it, on the k-th matching
// call of its kind; every call is logged; and a loss of power throws away
// every write and every change of names not yet synced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "msgbase/file_system.h"

namespace zarn {

/// What the disk kept of what was not synced when the power went: a
/// journal may have committed every change of names, and the system may
/// have written back a file's bytes, whole or only in part.
struct KeptAtPowerLoss {
  /// The folder's names as they are now, not as the last syncFolder saw them.
  bool names = false;
  /// The files (by their name then) whose bytes were written back.
  std::function<bool(const std::string&)> bytesOf{};
  /// Of those, only the bytes before this offset that overwrite old ones;
  /// a file grows or shrinks only when written back whole (npos).
  std::size_t upTo = std::string::npos;
};

class FakeFileSystem final : public FileSystem {
 public:
  /// The kinds of call, one per call of FileSystem.
  enum class Call {
    Open, ReadAt, WriteAt, SyncData, SyncAll, Close, StatusOfFile, SetMode, SetOwner, Lock,
    OpenFolder, StatusOfName, Rename, Remove, List, SyncFolder,
  };

  /// One call as it was made. `name` is what faults match: the file's name
  /// as it was opened for calls on a file, the name argument for calls
  /// that name one (the old name for Rename), "." otherwise.
  struct LoggedCall {
    Call call;
    std::string name;
    std::uint64_t offset = 0;  // ReadAt, WriteAt
    std::size_t size = 0;      // transfers: the size asked for
  };

  // ---- contents, as another program would see them ----

  /// Creates or replaces a plain file, already on the disk (synced).
  void putFile(const std::string& name, std::string bytes);
  /// An entry that is a folder: nothing can be opened or created under its name.
  void putFolderEntry(const std::string& name);
  bool exists(const std::string& name) const;
  /// A file's bytes now; a missing file is a test failure (std::out_of_range).
  const std::string& contents(const std::string& name) const;
  /// The same bytes for changing in place, as another writer would (not synced).
  std::string& contents(const std::string& name);
  /// A mode that lets no one write (0444) refuses an open for writing, as
  /// any user but root finds it.
  void setAttributes(const std::string& name, std::uint32_t mode, std::uint32_t owner, std::uint32_t group);
  FileStatus attributes(const std::string& name) const;
  /// Something mounted on the name: a rename over it fails with EBUSY.
  void setMountPoint(const std::string& name);
  /// Windows' read-only attribute: a rename over the file or its removal is refused.
  void setReadOnly(const std::string& name);
  /// Linux's immutable attribute: a rename over the file or its removal fails with EPERM.
  void setImmutable(const std::string& name);
  /// The owner and group of the files made from now on (0 and 0 at first).
  void setCreator(std::uint32_t owner, std::uint32_t group);
  /// The time every file made or written from now on is stamped with, in
  /// nanoseconds (0 at first): the fake's clock stands still unless set.
  void setClock(std::int64_t now) { clock_ = now; }
  /// A file's time of last write.
  void setModified(const std::string& name, std::int64_t when);
  /// Sorted.
  std::vector<std::string> names() const;

  // ---- faults ----

  /// The `nth` matching call (from 1) and the `repeat - 1` matching calls after it fail with `error`.
  void failCall(Call call, const std::string& pattern, int nth, std::error_code error, int repeat = 1);
  /// The same calls return EINTR without doing anything.
  void interruptCall(Call call, const std::string& pattern, int nth, int repeat = 1);
  /// The same transfers move at most `count` bytes.
  void shortenCall(Call call, const std::string& pattern, int nth, std::size_t count, int repeat = 1);
  /// `action` runs just before the `nth` matching call is carried out; it may
  /// change the contents (another program at work meanwhile).
  void beforeCall(Call call, const std::string& pattern, int nth, std::function<void()> action);
  /// `action` runs just before every call from now on; it sees the call as logged.
  void beforeEachCall(std::function<void(const LoggedCall&)> action) { beforeEach_ = std::move(action); }
  /// Forgets every fault that has not happened yet.
  void clearFaults() { faults_.clear(); }
  int faultsTaken() const { return faultsTaken_; }

  const std::vector<LoggedCall>& log() const { return log_; }
  int calls(Call call, const std::string& pattern) const;

  using Kept = KeptAtPowerLoss;

  /// Every file's bytes go back to what was last synced, the folder's names
  /// to what the last syncFolder saw, but for what `kept` names; every
  /// handle is gone.
  void losePower(const Kept& kept = {});
  /// Power lost for good, in the middle of a run: losePower(), and every
  /// later call fails with EIO. The contents stay readable here.
  void cutPower(const Kept& kept = {});
  std::size_t openHandles() const { return handles_.size(); }

  // ---- FileSystem ----

  std::error_code open(FileHandle folder, const std::string& name, OpenMode mode, FileHandle& file,
                       bool* created = nullptr) override;
  IoResult readAt(FileHandle file, std::uint64_t offset, void* data, std::size_t size) override;
  IoResult writeAt(FileHandle file, std::uint64_t offset, const void* data, std::size_t size) override;
  std::error_code syncData(FileHandle file) override;
  std::error_code syncAll(FileHandle file) override;
  std::error_code close(FileHandle file) override;
  std::error_code statusOfFile(FileHandle file, FileStatus& out) override;
  std::error_code setMode(FileHandle file, std::uint32_t mode) override;
  std::error_code setOwner(FileHandle file, std::uint32_t owner, std::uint32_t group) override;
  std::error_code lockExclusive(FileHandle file) override;
  /// The fake has no links: the folder itself, `leaf` the name (logged as OpenFolder of `name`).
  std::error_code openFolderOf(FileHandle folder, const std::string& name, FileHandle& opened,
                               std::string& leaf) override;
  std::error_code statusOfName(FileHandle folder, const std::string& name, FileStatus& out) override;
  std::error_code rename(FileHandle folder, const std::string& from, const std::string& to) override;
  std::error_code remove(FileHandle folder, const std::string& name) override;
  std::error_code list(FileHandle folder, std::vector<std::string>& names) override;
  std::error_code syncFolder(FileHandle folder) override;

 private:
  struct Node {
    FileType type = FileType::Regular;
    std::string bytes;
    std::string durable;  // the bytes as of the last sync
    std::uint32_t mode = 0644, owner = 0, group = 0;
    bool mountPoint = false, readOnly = false, immutable = false;
    std::uint64_t inode = 0;
    std::int64_t modified = 0;
    std::intptr_t lockedBy = -1;  // the handle holding the lock
  };
  using Entries = std::map<std::string, std::shared_ptr<Node>>;
  struct Open {
    std::shared_ptr<Node> node{};  // null for the folder
    std::string name{};            // as opened
    bool readable = false, writable = false;
  };
  enum class Effect { Fail, Interrupt, Shorten, Before };
  struct Fault {
    Call call = Call::Open;
    std::string pattern{};
    int first = 1, last = 1;  // which matching calls
    Effect effect = Effect::Fail;
    std::error_code error{};
    std::size_t count = 0;
    std::function<void()> action{};
    int seen = 0;
  };
  /// What the faults make of one call: nothing, an error, or a shorter transfer.
  struct Verdict {
    std::error_code error;
    std::optional<std::size_t> limit;
  };

  Verdict enter(LoggedCall call);
  std::shared_ptr<Node> newNode(FileType type);
  Node& entry(const std::string& name) const { return *entries_.at(name); }
  Open* find(FileHandle handle);
  /// The file an open handle holds, or null.
  Node* fileOf(FileHandle handle);
  bool isFolder(FileHandle handle);
  std::string nameOf(FileHandle handle);
  FileHandle add(Open open);
  FileStatus statusOf(const Node& node) const;
  IoResult transfer(Call call, FileHandle file, std::uint64_t offset, void* in, const void* out, std::size_t size);
  std::error_code sync(Call call, FileHandle file);
  std::error_code changeAttributes(Call call, FileHandle file, const std::function<void(Node&)>& change);

  Entries entries_;
  Entries durable_;  // the names as of the last syncFolder
  std::map<std::intptr_t, Open> handles_;
  std::vector<Fault> faults_;
  std::vector<LoggedCall> log_;
  std::function<void(const LoggedCall&)> beforeEach_;
  std::intptr_t nextHandle_ = 3;
  std::uint64_t nextInode_ = 1;
  std::uint32_t creatorOwner_ = 0, creatorGroup_ = 0;
  std::int64_t clock_ = 0;
  int faultsTaken_ = 0;
  bool powerCut_ = false;
};

/// One row of a table of faults: its name and how it arms a fake.
struct FaultCase {
  const char* label;
  std::function<void(FakeFileSystem&)> arm;
};

/// Whether a name matches a pattern in which "*" stands for any run of
/// characters and "?" for any one.
bool matchesPattern(const std::string& pattern, const std::string& name);

}  // namespace zarn
