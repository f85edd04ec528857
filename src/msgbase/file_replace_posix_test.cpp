// The replacement of a file on real POSIX files: random names, locks held
// by other processes, the old file's owner, and a signal during the run.
#include "msgbase/file_replace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "base/run_error.h"
#include "base/signals.h"
#include "support/file_system_fake.h"
#include "support/temp_dir.h"
#include "support/required_tool.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Counts direct entries without going into subfolders; "." and ".." are left out by the iterator.
// A target with one temporary beside it gives 2.
std::size_t entriesIn(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

/// A process that holds an exclusive lock on a file until the object goes:
/// another run on this host, in another container or on another host.
class LockHolder {
 public:
  // The child reports by one byte on `ready` whether it got the lock, and the parent waits for
  // that byte, so the lock is already held when the constructor returns with locked() true. The
  // child then sits in a read on `release` until the parent closes its end.
  explicit LockHolder(const std::string& path) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);  // else the end of the parent's copy is never seen
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      // LOCK_NB turns a lock held elsewhere into an 'F'; a blocking call would hang the child, and
      // the parent's read with it.
      const char status = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'L' : 'F';
      if (write(ready[1], &status, 1) != 1) _exit(1);
      char ignored;
      [[maybe_unused]] const ssize_t end = read(release[0], &ignored, 1);  // until the parent lets go
      // Ends the child without running the exit handlers and destructors copied from the test
      // program. The descriptor goes with the process, and the lock with it.
      _exit(0);
    }
    // Closed before the read below: with this copy open, a child that died without writing would
    // leave the parent waiting for ever. Closed, the read gives 0 and locked_ is false.
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char status = 0;
    locked_ = read(ready[0], &status, 1) == 1 && status == 'L';
    close(ready[0]);
  }
  // Closing the pipe comes first, as it is what lets the child end; waiting before it would hang.
  // After waitpid the lock is gone. A pid_ of 0 or less means that no child was started.
  ~LockHolder() {
    if (pid_ <= 0) return;
    close(release_);
    waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  // Write end of the `release` pipe; no byte is sent through it, its closing is the message.
  int release_ = -1;
  bool locked_ = false;
};

// Writes one record as the old files hold it: 4 is read back as " 4 \r\n".
void fill(FileReplacement& replacement, long number) {
  replacement.file().writeNumber(number);
  replacement.file().writeLineEnd();
}

TEST(FileReplacePosixTest, RunsAtTheSameTimePickDifferentRandomNames) {
  testing::TempDir dir;
  testing::writeFile(dir.file("ZARN.IDX"), " 1 \r\n");
  FileReplacement first(systemFileSystem(), kCurrentFolder, dir.file("ZARN.IDX"));
  FileReplacement second(systemFileSystem(), kCurrentFolder, dir.file("ZARN.IDX"));
  EXPECT_NE(first.temporaryName(), second.temporaryName());
  EXPECT_TRUE(isTemporaryNameFor("ZARN.IDX", first.temporaryName())) << first.temporaryName();
  EXPECT_TRUE(isTemporaryNameFor("ZARN.IDX", second.temporaryName())) << second.temporaryName();
  // The file itself and two temporaries.
  EXPECT_EQ(entriesIn(dir.path()), 3u);
  // Each holds its own lock for its whole life.
  const int fd = open(dir.file(first.temporaryName()).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A flock belongs to the open it was taken through, so a second open is refused even within the
  // same process.
  EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
  fill(second, 2);
  // The clean-up at the end of this commit must spare the first run's temporary, which is young
  // and locked. Were it removed, first.commit() would fail to look up its name and raise RunError.
  second.commit();
  fill(first, 3);
  first.commit();
  // The later rename wins: 3 replaces the 2 that the second run had put there.
  EXPECT_EQ(testing::readFile(dir.file("ZARN.IDX")), " 3 \r\n");
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(FileReplacePosixTest, AFolderNamedLikeTheTemporaryBlocksNothing) {
  testing::TempDir dir;
  testing::writeFile(dir.file("ZARN.IDX"), " 1 \r\n");
  // The name drawn for the random number 1 is ZARN.IDX.0000000000000001.tmp. Creating it fails,
  // the look-up finds the name taken, and createTemporary draws again and gets 2.
  fs::create_directory(dir.path() / temporaryNameFor("ZARN.IDX", 1));
  std::uint64_t next = 1;
  FileReplacement replacement(systemFileSystem(), kCurrentFolder, dir.file("ZARN.IDX"), [&] { return next++; });
  EXPECT_EQ(replacement.temporaryName(), temporaryNameFor("ZARN.IDX", 2));
  fill(replacement, 5);
  replacement.commit();
  EXPECT_EQ(testing::readFile(dir.file("ZARN.IDX")), " 5 \r\n");
  // The clean-up passes it over as well: its name fits the pattern, but its type is not Regular.
  EXPECT_TRUE(fs::is_directory(dir.path() / temporaryNameFor("ZARN.IDX", 1)));
}

TEST(FileReplacePosixTest, StaleTemporaryGoesOneLockedByALiveProcessStays) {
  testing::TempDir dir;
  testing::writeFile(dir.file("ZARN.IDX"), " 1 \r\n");
  const std::string stale = dir.file(temporaryNameFor("ZARN.IDX", 0xdead));
  const std::string live = dir.file(temporaryNameFor("ZARN.IDX", 0xbeef));
  // Four digits where isTemporaryNameFor asks for 16, so the name is no temporary of this kind.
  const std::string unrelated = dir.file("ZARN.IDX.4711.tmp");
  // Unlocked but made a minute ago: perhaps a live run's on another host.
  const std::string young = dir.file(temporaryNameFor("ZARN.IDX", 0xabc));
  for (const std::string& name : {stale, live, unrelated, young}) testing::writeFile(name, " 9 \r\n");
  // 25 hours is beyond kStaleTemporaryAge (24 hours), so age protects neither file and the lock
  // alone decides between them.
  for (const std::string& name : {stale, live}) fs::last_write_time(name, fs::file_time_type::clock::now() - std::chrono::hours(25));
  fs::last_write_time(young, fs::file_time_type::clock::now() - std::chrono::minutes(1));
  fs::create_symlink("ZARN.IDX", dir.path() / temporaryNameFor("ZARN.IDX", 0x1111));
  // Has to outlive the commit below, whose clean-up tries to take this lock.
  const LockHolder holder(live);
  ASSERT_TRUE(holder.locked());

  FileReplacement replacement(systemFileSystem(), kCurrentFolder, dir.file("ZARN.IDX"));
  // Construction clears nothing; removeStaleTemporaries runs at the end of commit(), after the
  // rename.
  EXPECT_TRUE(fs::exists(stale)) << "only a save that has put its file in place clears up";
  fill(replacement, 2);
  replacement.commit();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_TRUE(fs::is_symlink(dir.path() / temporaryNameFor("ZARN.IDX", 0x1111))) << "only plain files are judged";
  EXPECT_EQ(testing::readFile(dir.file("ZARN.IDX")), " 2 \r\n");
}

TEST(FileReplacePosixTest, OwnerGroupAndModeOfTheOldFileAreKept) {
  ZARN_REQUIRE_TOOL(geteuid() == 0, "root, to give files to another user");
  testing::TempDir dir;
  testing::writeFile(dir.file("ZARN.IDX"), " 1 \r\n");
  // The temporary is created by root and starts with owner 0, so copyAttributes has to hand it
  // over to get 65534 into the result.
  ASSERT_EQ(chown(dir.file("ZARN.IDX").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(dir.file("ZARN.IDX").c_str(), 0640), 0);
  FileReplacement replacement(systemFileSystem(), kCurrentFolder, dir.file("ZARN.IDX"));
  fill(replacement, 2);
  replacement.commit();
  struct stat info {};
  ASSERT_EQ(stat(dir.file("ZARN.IDX").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

/// Runs `body` in a child process with the signals caught as a run catches
/// them (`before` runs first), an ending signal ending the child once the
/// body has unwound; how it ended (a signal number, or 1000 + exit status).
template <typename Body>
int inChild(Body body, void (*before)() = nullptr) {
  const pid_t child = fork();
  if (child == 0) {
    // Runs ahead of Caught, so that an ignored signal is already ignored when the catching begins,
    // as in a program started under nohup.
    if (before != nullptr) before();
    int status = 0;
    {
      const signals::Caught caught;
      try {
        // The body's locals are destroyed before the handler below is entered, so a
        // FileReplacement in it has discarded its temporary by the time the process ends itself.
        status = body();
      } catch (const signals::EndingSignal& end) {
        signals::endProcess(end.number);
      }
    }
    // Leaves without the copied test program's exit handlers, so the child does not go on as a
    // second test run.
    _exit(status);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The offset keeps the two kinds apart: SIGTERM gives 15, exit status 0 gives 1000 and status 2
  // gives 1002.
  return WIFSIGNALED(status) ? WTERMSIG(status) : 1000 + WEXITSTATUS(status);
}

TEST(FileReplacePosixTest, ASignalBeforeTheSaveRemovesTheTemporaryAndStillEndsTheRun) {
  testing::TempDir dir;
  testing::writeFile(dir.file("ZARN.IDX"), " 1 \r\n");
  const int ended = inChild([&] {
    FileReplacement replacement(systemFileSystem(), kCurrentFolder, dir.file("ZARN.IDX"));
    // A failed EXPECT in the child would not reach the parent's results, so a wrong count travels
    // as exit status 2, seen as 1002.
    if (entriesIn(dir.path()) != 2) return 2;
    raise(SIGTERM);
    signals::checkpoint();
    return 3;  // not reached: the run unwinds, then ends by the signal
  });
  EXPECT_EQ(ended, SIGTERM);
  // The target alone is left: unwinding ran the destructor, and discard() removed the temporary.
  EXPECT_EQ(entriesIn(dir.path()), 1u);
  EXPECT_EQ(testing::readFile(dir.file("ZARN.IDX")), " 1 \r\n");
}

TEST(FileReplacePosixTest, AnIgnoredSignalRemovesNothing) {
  testing::TempDir dir;
  testing::writeFile(dir.file("ZARN.IDX"), " 1 \r\n");
  const int ended = inChild(
      [&] {
        FileReplacement replacement(systemFileSystem(), kCurrentFolder, dir.file("ZARN.IDX"));
        raise(SIGHUP);
        signals::checkpoint();
        if (entriesIn(dir.path()) != 2) return 2;
        fill(replacement, 4);
        replacement.commit();
        return 0;
      },
      [] { signal(SIGHUP, SIG_IGN); });
  // Exit status 0: the ignored SIGHUP neither ended the run nor stopped the save.
  EXPECT_EQ(ended, 1000);
  EXPECT_EQ(testing::readFile(dir.file("ZARN.IDX")), " 4 \r\n");
}

TEST(FileReplacePosixTest, AnEndRemovesOnlyTheTemporaryItsNameStillLeadsTo) {
  const struct {
    const char* what;
    bool saved;  // the save made, a file of the temporary's old name put there after it
  } cases[] = {{"another file put under the temporary's name", false}, {"a file of that name after the save", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    testing::writeFile(dir.file("ZARN.IDX"), " 1 \r\n");
    std::string temporary;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const int ended = inChild([&] {
      FileReplacement replacement(systemFileSystem(), kCurrentFolder, dir.file("ZARN.IDX"));
      const std::string name = dir.file(replacement.temporaryName());
      // The name is random and known only in the child, so it is sent to the parent, which checks
      // that file once the child is gone.
      [[maybe_unused]] const ssize_t n = write(report[1], name.data(), name.size());
      if (c.saved) {
        fill(replacement, 4);
        replacement.commit();
      }
      testing::writeFile(dir.file("other"), "theirs");
      // Another file now has the temporary's name. Unsaved, discard() compares it with the open
      // temporary through sameFile and leaves it; saved, committed_ is set and discard() does not
      // try to remove anything.
      if (rename(dir.file("other").c_str(), name.c_str()) != 0) return 2;
      raise(SIGTERM);
      signals::checkpoint();
      return 3;
    });
    // With the parent's own write end open, the loop below would not see the end of the data.
    close(report[1]);
    char bytes[512];
    for (ssize_t n; (n = read(report[0], bytes, sizeof bytes)) > 0;) temporary.append(bytes, static_cast<std::size_t>(n));
    close(report[0]);
    EXPECT_EQ(ended, SIGTERM);
    EXPECT_EQ(testing::readFile(temporary), "theirs");
    EXPECT_EQ(testing::readFile(dir.file("ZARN.IDX")), c.saved ? " 4 \r\n" : " 1 \r\n");
  }
}

TEST(FileReplacePosixTest, ASignalWhileTheTemporaryIsFilledEndsTheRunBeforeTheRename) {
  testing::TempDir dir;
  testing::writeFile(dir.file("ZARN.IDX"), " 1 \r\n");
  const int ended = inChild([&] {
    FileReplacement replacement(systemFileSystem(), kCurrentFolder, dir.file("ZARN.IDX"));
    try {
      fill(replacement, 4);
      raise(SIGTERM);
      // The raised signal has not yet ended the run here. At the latest, the checkpoint between
      // the sync and the look-up of the name does, so the rename is not reached.
      replacement.commit();
    } catch (const RunError&) {
      // Gives 1002 if the signal came out as an ordinary failure of the save; an EndingSignal has
      // to pass this handler.
      return 2;
    }
    return 3;  // not reached: the commit's first safe point ends the run
  });
  EXPECT_EQ(ended, SIGTERM);
  EXPECT_EQ(testing::readFile(dir.file("ZARN.IDX")), " 1 \r\n");
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(FileReplacePosixTest, ATemporaryBehindAPathOfAnyLengthIsRemovedAtAnEnd) {
  // A path of 256 bytes and more, through a folder of a long name.
  testing::TempDir dir;
  // 250 bytes stay within the usual limit of 255 for one name. The slash and the 29 bytes of
  // ZARN.IDX.<16 digits>.tmp bring the path to 280 even before the temporary folder's own part.
  const fs::path folder = fs::path(dir.path()) / std::string(250, 'F');
  fs::create_directory(folder);
  const std::string target = (folder / "ZARN.IDX").string();
  testing::writeFile(target, " 1 \r\n");
  const int ended = inChild([&] {
    FileReplacement replacement(systemFileSystem(), kCurrentFolder, target);
    if ((folder / replacement.temporaryName()).string().size() < 256 || entriesIn(folder) != 2) return 2;
    raise(SIGTERM);
    signals::checkpoint();
    return 3;
  });
  EXPECT_EQ(ended, SIGTERM);
  EXPECT_EQ(entriesIn(folder), 1u);
}

/// A signal that comes in each step of the save, on the in-memory file
/// system: the steps that started before the run ended, as the child saw them.
TEST(FileReplacePosixTest, ASignalInAnyStepOfTheSaveStartsNoLaterStep) {
  using Call = FakeFileSystem::Call;
  const struct {
    const char* what;
    Call call;
    const char* pattern;
    std::string steps;  // the save's steps that began: sync, rename, folder sync, scan
  } cases[] = {
      {"in the temporary's sync: no rename", Call::SyncAll, "ZARN.IDX.*.tmp", "sync "},
      {"in the rename: made, then the end", Call::Rename, "ZARN.IDX.*.tmp", "sync rename "},
      {"in the folder's sync: no scan", Call::SyncFolder, "*", "sync rename folder-sync "},
      {"in the scan", Call::List, "*", "sync rename folder-sync scan "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int log[2];
    ASSERT_EQ(pipe(log), 0);
    const int ended = inChild([&] {
      close(log[0]);
      FakeFileSystem files;
      files.putFile("ZARN.IDX", " 1 \r\n");
      FileReplacement replacement(files, kCurrentFolder, "ZARN.IDX");
      fill(replacement, 4);
      // Set after the construction, so that only calls made by commit() and the unwinding are
      // logged.
      files.beforeEachCall([&](const FakeFileSystem::LoggedCall& call) {
        const char* step = call.call == Call::SyncAll      ? "sync "
                           : call.call == Call::Rename     ? "rename "
                           : call.call == Call::SyncFolder ? "folder-sync "
                           : call.call == Call::List       ? "scan "
                                                           : "";
        // Written straight to the pipe before the call goes on, so the log outlives the child's
        // sudden end. Calls of other kinds give an empty string and write no bytes.
        [[maybe_unused]] const ssize_t written = write(log[1], step, std::strlen(step));
      });
      // Raised inside the step, which still finishes: the rename is made, and the checkpoint after
      // it ends the run.
      files.beforeCall(c.call, c.pattern, 1, [] { raise(SIGTERM); });
      replacement.commit();
      // Reached only if no checkpoint acted on the signal. For the scan, the last one in commit()
      // does, after the clean-up has returned.
      return 0;
    });
    close(log[1]);
    std::string steps;
    char bytes[256];
    for (ssize_t n; (n = read(log[0], bytes, sizeof bytes)) > 0;) steps.append(bytes, static_cast<std::size_t>(n));
    close(log[0]);
    EXPECT_EQ(ended, SIGTERM);
    EXPECT_EQ(steps, c.steps);
  }
}

}  // namespace
}  // namespace zarn
