// The link rules of the manual, through the file system on Linux.
#include "msgbase/file_system.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/required_tool.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kRoot = 0;
constexpr uid_t kOther = 65534;  // plays a second local user
constexpr uid_t kThird = 65533;  // and a third
// These texts are looked for inside the message of the returned error, so a reworded message fails
// the cases here even if the open is still refused.
constexpr const char* kForeignLink = "refusing to follow a symbolic link owned by another user";
constexpr const char* kForeignTarget = "refusing to follow a symbolic link to a file of another user";
constexpr const char* kThroughLink = "refusing to create a file through a symbolic link";
constexpr const char* kForeignHardLink =
    "refusing a file with more than one hard link that the owner of its folder does not own";
// Goes into each file that make() writes, so after a refused open one comparison value serves for
// the whole tree.
constexpr const char* kContents = "keep";

enum class Kind { File, Folder, Link, HardLink };

// Entries are made in list order, so a folder must come before what lies in it and a file before a
// hard link to it. A symbolic link may come before its target or have none.
struct Entry {
  const char* path;
  Kind kind;
  // Has no effect for a hard link, which shares the owner of the file it names.
  uid_t owner;
  const char* target = "";  ///< for a link; "@" at the front stands for the test folder; a hard link's from there
  // For a file the execute bits are masked off: the default 0755 & 0666 gives 0644, while 0600
  // stays 0600. Links ignore it.
  mode_t mode = 0755;
};

// One row of the table: the tree to build beside the fixed "store" folder, the open to try in it,
// and what must come of it. The name has to start with "board/", because the test also opens the
// rest of it from inside that folder.
struct LinkCase {
  const char* label;
  std::vector<Entry> entries;
  const char* name;  ///< opened relative to the test folder
  OpenMode access;
  uid_t runAs;
  const char* outcome;         ///< "" when the open succeeds, else a part of the reason
  const char* absent = "";     ///< a name that must not exist afterwards
};

// A failed ASSERT here leaves only this function, so the caller has to check HasFatalFailure()
// before it relies on the tree.
void make(const fs::path& root, const Entry& entry) {
  const fs::path path = root / entry.path;
  switch (entry.kind) {
    case Kind::File:
      testing::writeFile(path.string(), kContents);
      // Set explicitly because the umask of the running process takes part in the mode of a new
      // file.
      ASSERT_EQ(chmod(path.c_str(), entry.mode & 0666), 0);
      break;
    case Kind::Folder:
      fs::create_directory(path);
      // Without this a umask of 022 would turn the 0777 of a shared folder into 0755, and the case
      // would no longer show a folder that others can write to.
      ASSERT_EQ(chmod(path.c_str(), entry.mode), 0);
      break;
    case Kind::Link: {
      std::string target = entry.target;
      // With the test folder at /tmp/t, "@/hop/next" becomes /tmp/t/hop/next. Other targets are
      // stored as written and resolve from the folder that holds the link.
      if (target.starts_with('@')) target = root.string() + target.substr(1);
      fs::create_symlink(target, path);
      break;
    }
    case Kind::HardLink:
      // As root, whatever fs.protected_hardlinks says; the file keeps its owner.
      fs::create_hard_link(root / entry.target, path);
      // Leaves before the lchown below: both names share one inode, so a change of owner here
      // would change the original file as well.
      return;
  }
  // lchown changes the link itself. chown would follow it, giving away the target or failing on a
  // dangling link.
  ASSERT_EQ(lchown(path.c_str(), entry.owner, entry.owner), 0) << path;
}

/// What is tried: opening the name, creating it new, or opening the folder a save replaces it in.
enum class Try { Open, Create, FolderOf };

/// "" when the open succeeded, else the system's reason.
std::string tryOpen(const fs::path& root, const std::string& name, OpenMode access, Try what = Try::Open) {
  const int folder = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return "cannot open the test folder";
  FileSystem& files = systemFileSystem();
  FileHandle made;
  std::string leaf;
  // Try::Create replaces the caller's access with CreateNew, and Try::FolderOf does not use it at
  // all; only Try::Open passes it on.
  const std::error_code error =
      what == Try::FolderOf ? files.openFolderOf(FileHandle{folder}, name, made, leaf)
                            : files.open(FileHandle{folder}, name, what == Try::Create ? OpenMode::CreateNew : access, made);
  // Holds the opened file, or for Try::FolderOf the folder, and is closed only if the call
  // succeeded.
  if (!error) files.close(made);
  // The folder descriptor was opened with the plain system call and is closed the same way; the
  // FileHandle above merely wraps its number. The error code is held by value, so this close
  // cannot alter the reason returned below.
  close(folder);
  return error ? error.message() : "";
}

/// The same in a child process that runs as `uid`, so the running user is not root.
std::string tryOpenAs(uid_t uid, const fs::path& root, const std::string& name, OpenMode access,
                      Try what = Try::Open) {
  // Root needs no change of identity, so the attempt runs directly in the test process.
  if (uid == kRoot) return tryOpen(root, name, access, what);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    // Sent back unchanged if a step of the identity change fails. It matches no expected outcome,
    // so the case fails instead of passing with root's rights.
    std::string outcome = "cannot become the user";
    // Groups go first and the user last, since a process that has given up root may no longer
    // change its groups. Real, effective and saved ids are all set, so nothing of root is left to
    // return to.
    if (setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0)
      outcome = tryOpen(root, name, access, what);
    // A successful open has an empty outcome: zero bytes are written, 0 equals the size, and the
    // child still exits with 0.
    const ssize_t written = write(pipeFds[1], outcome.data(), outcome.size());
    // _exit ends the child without exit handlers and without flushing output buffers copied from
    // the parent. It also keeps the child from returning into the test body, where it would carry
    // on as a second test run.
    _exit(written == static_cast<ssize_t>(outcome.size()) ? 0 : 1);
  }
  // The parent has to drop its own write end, or the loop below would never see the end of the
  // pipe and would hang.
  close(pipeFds[1]);
  std::string outcome;
  char buffer[256];
  // Gathers messages longer than the buffer piece by piece, and stops at the end of the pipe (0)
  // or at an error (-1).
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    outcome.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained, so a child with much to write cannot block on a full
  // pipe while the parent waits for it.
  waitpid(child, &status, 0);
  // Keeps a crash or a short write apart from success, which would otherwise both arrive as an
  // empty string.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return outcome;
}

// GoogleTest finds this by argument lookup and shows the label in failure messages; without it the
// parameter would be printed as raw bytes.
void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.label; }

class GuardedOpenLinkTest : public ::testing::TestWithParam<LinkCase> {};

// Builds the tree as root, then tries the name from the test folder, from inside "board", and, if
// the access can write or create, as the target of a save. The attempts must agree: all succeed,
// or all give the same reason.
TEST_P(GuardedOpenLinkTest, FollowsOnlyLinksTheRuleAllows) {
  // Other users are played with chown and setresuid: only root can.
  ZARN_REQUIRE_TOOL(geteuid() == 0, "root, to play other users");
  const LinkCase& c = GetParam();
  testing::TempDir dir;
  // The child that plays another user has to pass through this folder, so its mode must let others
  // search it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // The store comes before the case's own entries because hard links in the table name its files,
  // which must exist by then.
  make(dir.path(), {"store", Kind::Folder, kRoot});
  make(dir.path(), {"store/root-file", Kind::File, kRoot, "", 0600});
  make(dir.path(), {"store/other-file", Kind::File, kOther, "", 0644});
  for (const Entry& entry : c.entries) make(dir.path(), entry);
  // The assertions in make() end only make(); this stops the test before it judges a half-built
  // tree.
  if (HasFatalFailure()) return;

  // The same name as a path and as a plain name in its own folder.
  const std::string name = c.name;
  // Cuts at the first slash only: "board/ZARN.IDX" gives "ZARN.IDX", and "board/sub/root-file"
  // gives "sub/root-file".
  const std::string leaf = name.substr(name.find('/') + 1);
  const std::string outcome = tryOpenAs(c.runAs, dir.path(), name, c.access);
  const std::string plainOutcome = tryOpenAs(c.runAs, dir.path() / "board", leaf, c.access);
  // Where the name is written, a save of it (a new file renamed over it)
  // follows the same links or none.
  const bool written = c.access != OpenMode::ReadOnly;
  const std::string saveOutcome = written ? tryOpenAs(c.runAs, dir.path(), name, c.access, Try::FolderOf) : "";
  if (std::string(c.outcome).empty()) {
    EXPECT_EQ(outcome, "");
    EXPECT_EQ(plainOutcome, "");
    // For a read-only case no save was tried, and the empty default satisfies this.
    EXPECT_EQ(saveOutcome, "");
  } else {
    EXPECT_NE(outcome.find(c.outcome), std::string::npos) << "got: " << outcome;
    EXPECT_NE(plainOutcome.find(c.outcome), std::string::npos) << "as a plain name, got: " << plainOutcome;
    if (written) {
      EXPECT_NE(saveOutcome.find(c.outcome), std::string::npos) << "for a save, got: " << saveOutcome;
    }
    // A refused open changes no file, not even by emptying it.
    for (const auto& item : fs::recursive_directory_iterator(dir.path())) {
      // symlink_status looks at the entry itself, so links are skipped and a dangling one causes
      // no error. Files behind them are reached by their own names.
      if (item.symlink_status().type() == fs::file_type::regular) {
        EXPECT_EQ(testing::readFile(item.path().string()), kContents) << item.path();
      }
    }
  }
  if (*c.absent != '\0') {
    // symlink_status makes a dangling link count as present too, so the name must be wholly
    // unused.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / c.absent))) << c.absent;
  }
}

// Rows differ in who owns the folder, the link and the target. With root running, a link of kOther
// in root's folder is refused as a foreign link. In kOther's own folder the link is accepted, but
// its target must then be kOther's: store/other-file opens, store/root-file does not. Chains apply
// this at each hop: root's link in board leads to hop/next, a link in kOther's folder, and from
// there root-file is refused as a foreign target.
const LinkCase kLinkCases[] = {
    {"OwnLinkToOwnFile", {{"board", Kind::Folder, kRoot}, {"board/ZARN.IDX", Kind::Link, kRoot, "../store/root-file"}},
     "board/ZARN.IDX", OpenMode::ReadOnly, kRoot, ""},
    {"OtherUsersLinkToARootFile",
     {{"board", Kind::Folder, kRoot, "", 0777}, {"board/ZARN.IDX", Kind::Link, kOther, "../store/root-file"}},
     "board/ZARN.IDX", OpenMode::ReadWriteCreate, kRoot, kForeignLink},
    {"FolderOwnersLinkToARootFile",
     {{"board", Kind::Folder, kOther}, {"board/MSGHDR.BBS", Kind::Link, kOther, "../store/root-file"}},
     "board/MSGHDR.BBS", OpenMode::ReadWriteCreate, kRoot, kForeignTarget},
    {"FolderOwnersLinkToTheirOwnFile",
     {{"board", Kind::Folder, kOther}, {"board/ZARN.IDX", Kind::Link, kOther, "../store/other-file"}},
     "board/ZARN.IDX", OpenMode::ReadWriteCreate, kRoot, ""},
    {"RootsLinkInAnotherUsersFolderToARootFile",
     {{"board", Kind::Folder, kOther}, {"board/USERS.BBS", Kind::Link, kRoot, "../store/root-file"}},
     "board/USERS.BBS", OpenMode::ReadWriteCreate, kRoot, kForeignTarget},
    {"DanglingLinkCreatesNothing",
     {{"board", Kind::Folder, kRoot}, {"board/USERS.BBS", Kind::Link, kRoot, "../store/new"}}, "board/USERS.BBS",
     OpenMode::ReadWriteCreate, kRoot, kThroughLink, "store/new"},
    {"DanglingLinkIntoARootOnlyFolder",
     {{"board", Kind::Folder, kOther},
      {"secret", Kind::Folder, kRoot, "", 0700},
      {"board/MSGIDX.BBS", Kind::Link, kOther, "../secret/MSGIDX.BBS"}},
     "board/MSGIDX.BBS", OpenMode::ReadWriteCreate, kRoot, kThroughLink, "secret/MSGIDX.BBS"},
    {"DanglingLinkReadOnlyIsMissing",
     {{"board", Kind::Folder, kRoot}, {"board/ZARN.DAT", Kind::Link, kRoot, "../store/none"}}, "board/ZARN.DAT",
     OpenMode::ReadOnly, kRoot, "No such file or directory", "store/none"},
    {"ChainThroughAnotherUsersFolderToARootFile",
     {{"board", Kind::Folder, kRoot},
      {"hop", Kind::Folder, kOther},
      {"board/ZARN.IDX", Kind::Link, kRoot, "../hop/next"},
      {"hop/next", Kind::Link, kOther, "../store/root-file"}},
     "board/ZARN.IDX", OpenMode::ReadWriteCreate, kRoot, kForeignTarget},
    {"ChainOfRootLinksAbsoluteAndRelative",
     {{"board", Kind::Folder, kRoot},
      {"hop", Kind::Folder, kRoot},
      {"board/ZARN.IDX", Kind::Link, kRoot, "@/hop/next"},
      {"hop/next", Kind::Link, kRoot, "./../store/root-file"}},
     "board/ZARN.IDX", OpenMode::ReadWriteCreate, kRoot, ""},
    {"ChainThroughTheHopOwnersLinkToTheirOwnFile",
     {{"board", Kind::Folder, kRoot},
      {"hop", Kind::Folder, kOther},
      {"hop/own", Kind::File, kOther},
      {"board/ZARN.IDX", Kind::Link, kRoot, "../hop/next"},
      {"hop/next", Kind::Link, kOther, "own"}},
     "board/ZARN.IDX", OpenMode::ReadWriteCreate, kRoot, ""},
    {"FolderLinkOfAnotherUser",
     {{"board", Kind::Folder, kRoot, "", 0777}, {"board/sub", Kind::Link, kOther, "../store"}}, "board/sub/root-file",
     OpenMode::ReadOnly, kRoot, kForeignLink},
    {"LoopOfLinks",
     {{"board", Kind::Folder, kRoot}, {"board/a", Kind::Link, kRoot, "b"}, {"board/b", Kind::Link, kRoot, "a"}},
     "board/a", OpenMode::ReadOnly, kRoot, "Too many levels of symbolic links"},
    {"LinkToAFolder", {{"board", Kind::Folder, kRoot}, {"board/ZARN.DAT", Kind::Link, kRoot, "../store"}},
     "board/ZARN.DAT", OpenMode::ReadOnly, kRoot, "not a plain file"},
    {"PlainFileOfTheFolderOwnerNeedsNoRule",
     {{"board", Kind::Folder, kOther}, {"board/ZARN.IDX", Kind::File, kOther}}, "board/ZARN.IDX",
     OpenMode::ReadWriteCreate, kRoot, ""},
    {"RunningUsersOwnLink",
     {{"board", Kind::Folder, kRoot}, {"board/ZARN.IDX", Kind::Link, kOther, "../store/other-file"}},
     "board/ZARN.IDX", OpenMode::ReadOnly, kOther, ""},
    {"HardLinkToARootFileInAnotherUsersFolder",
     {{"board", Kind::Folder, kOther}, {"board/MSGHDR.BBS", Kind::HardLink, kRoot, "store/root-file"}},
     "board/MSGHDR.BBS", OpenMode::ReadWriteCreate, kRoot, kForeignHardLink},
    {"HardLinkToARootFileReadOnly",
     {{"board", Kind::Folder, kOther}, {"board/ZARN.DAT", Kind::HardLink, kRoot, "store/root-file"}},
     "board/ZARN.DAT", OpenMode::ReadOnly, kRoot, kForeignHardLink},
    {"HardLinkToAThirdUsersFileReadCreate",
     {{"board", Kind::Folder, kOther}, {"third", Kind::File, kThird, "", 0644},
      {"board/USERS.BBS", Kind::HardLink, kThird, "third"}},
     "board/USERS.BBS", OpenMode::ReadCreate, kOther, kForeignHardLink},
    {"HardLinkToTheFolderOwnersFile",
     {{"board", Kind::Folder, kOther}, {"board/ZARN.IDX", Kind::HardLink, kOther, "store/other-file"}},
     "board/ZARN.IDX", OpenMode::ReadWriteCreate, kRoot, ""},
    {"HardLinkInARootFolder",
     {{"board", Kind::Folder, kRoot}, {"board/ZARN.IDX", Kind::HardLink, kOther, "store/other-file"}},
     "board/ZARN.IDX", OpenMode::ReadWriteCreate, kRoot, ""},
    {"RootsLinkToAHardLinkInAnotherUsersFolder",
     {{"board", Kind::Folder, kRoot},
      {"hop", Kind::Folder, kOther},
      {"hop/own", Kind::HardLink, kOther, "store/other-file"},
      {"hop/more", Kind::HardLink, kOther, "store/other-file"},
      {"board/ZARN.IDX", Kind::Link, kRoot, "../hop/own"}},
     "board/ZARN.IDX", OpenMode::ReadWriteCreate, kRoot, ""},
    {"ThirdUsersLinkSeenByAUser",
     {{"board", Kind::Folder, kRoot, "", 0777}, {"board/ZARN.IDX", Kind::Link, kThird, "../store/other-file"}},
     "board/ZARN.IDX", OpenMode::ReadOnly, kOther, kForeignLink},
};

// The label becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Links, GuardedOpenLinkTest, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.label); });

// Needs no root, as everything belongs to the running user. The steps build on each other:
// USERS.BBS, made by the first open, is later the existing file and then the non-folder in a path.
TEST(GuardedOpenTest, CreatesAMissingPlainNameAndRefusesWhatIsNoPlainFile) {
  testing::TempDir dir;
  EXPECT_EQ(tryOpen(dir.path(), "USERS.BBS", OpenMode::ReadWriteCreate), "");
  EXPECT_EQ(fs::file_size(dir.path() / "USERS.BBS"), 0u);
  EXPECT_NE(tryOpen(dir.path(), "ZARN.DAT", OpenMode::ReadOnly).find("No such file"), std::string::npos);
  EXPECT_NE(tryOpen(dir.path(), "USERS.BBS", OpenMode::ReadWriteCreate, Try::Create).find("File exists"), std::string::npos);
  fs::create_symlink("elsewhere", dir.path() / "ZARN.NEW");  // a new file is never made through a link
  // The link dangles, yet its name is taken, so an exclusive create reports that the file exists
  // and leaves the target unmade.
  EXPECT_NE(tryOpen(dir.path(), "ZARN.NEW", OpenMode::ReadWriteCreate, Try::Create).find("File exists"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
  fs::create_directory(dir.path() / "MSGHDR.BBS");
  EXPECT_NE(tryOpen(dir.path(), "MSGHDR.BBS", OpenMode::ReadOnly).find("not a plain file"), std::string::npos);
  // A FIFO is neither a folder nor a regular file, so this shows that more than folders are turned
  // away.
  ASSERT_EQ(mkfifo((dir.path() / "MSGIDX.BBS").c_str(), 0600), 0);
  EXPECT_NE(tryOpen(dir.path(), "MSGIDX.BBS", OpenMode::ReadWriteCreate).find("not a plain file"),
            std::string::npos);
  // USERS.BBS is a regular file, so it cannot serve as a folder on the way to "x".
  EXPECT_NE(tryOpen(dir.path(), "USERS.BBS/x", OpenMode::ReadOnly).find("Not a directory"), std::string::npos);
}

// A save renames a new file over the old name. Done beside the link, that would replace the link
// and leave shared/progress with its old bytes, so the folder and leaf must be those of the
// target.
TEST(GuardedOpenTest, TheFolderOfALinkIsItsTargetsFolder) {
  testing::TempDir dir;
  fs::create_directory(dir.path() / "shared");
  testing::writeFile(dir.file("shared/progress"), " 1 \r\n");
  fs::create_symlink("shared/progress", dir.path() / "ZARN.IDX");
  FileSystem& files = systemFileSystem();
  FileHandle folder;
  std::string leaf;
  ASSERT_FALSE(files.openFolderOf(kCurrentFolder, dir.file("ZARN.IDX"), folder, leaf));
  EXPECT_EQ(leaf, "progress");
  FileStatus held, shared, named;
  ASSERT_FALSE(files.statusOfFile(folder, held));
  ASSERT_FALSE(files.statusOfName(kCurrentFolder, dir.file("shared"), shared));
  // Compares the identity of the folder, not its path: the handle must stand for "shared" itself.
  EXPECT_TRUE(held.sameFileAs(shared));
  // One that can be listed and synced, with the file in it.
  std::vector<std::string> names;
  EXPECT_FALSE(files.list(folder, names));
  EXPECT_EQ(names, std::vector<std::string>{"progress"});
  EXPECT_FALSE(files.syncFolder(folder));
  EXPECT_FALSE(files.statusOfName(folder, "progress", named));
  files.close(folder);
}

// The umask can only take bits away, so a file created with 0666 under a umask of 022 would show
// 0644 and fail here.
TEST(GuardedOpenTest, NewExclusiveFileIsPrivateUntilGivenAMode) {
  testing::TempDir dir;
  EXPECT_EQ(tryOpen(dir.path(), "ZARN.IDX.tmp", OpenMode::ReadWriteCreate, Try::Create), "");
  EXPECT_EQ(fs::status(dir.path() / "ZARN.IDX.tmp").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace zarn
