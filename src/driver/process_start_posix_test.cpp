// Closed standard descriptors are opened on /dev/null by prepareProcess, in a
// child process so that the test's own descriptors stay as they are.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "driver/process_start.h"
#include "support/temp_dir.h"

namespace zarn {
namespace {

bool isDevNull(int fd) {
  struct stat descriptor {}, devNull {};
  return ::fstat(fd, &descriptor) == 0 && ::stat("/dev/null", &devNull) == 0 && S_ISCHR(descriptor.st_mode) &&
         descriptor.st_rdev == devNull.st_rdev;
}

/// Runs `check` in a child with the descriptors given closed first; its exit status.
int inChild(const std::vector<int>& closed, const std::function<int()>& check) {
  const pid_t child = ::fork();
  if (child == 0) {
    for (const int fd : closed) ::close(fd);
    ::_exit(check());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

int checkAllOpen() {
  // The first 10: the call failed; 20+fd: a closed descriptor was not opened on /dev/null.
  if (!prepareProcess()) return 10;
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) == -1) return 20 + fd;
  return 0;
}

int checkDevNullAndNextFile(const std::vector<int>& closed) {
  if (!prepareProcess()) return 10;
  for (const int fd : closed)
    if (!isDevNull(fd)) return 20 + fd;
  // A file opened now never takes a standard number.
  const int next = ::open("/dev/null", O_RDONLY);
  return next > 2 ? 0 : 30;
}

TEST(ProcessStartTest, ClosedOnesAreOpenedOnDevNull) {
  const std::vector<std::vector<int>> closedSets = {{0}, {1}, {2}, {0, 1}, {1, 2}, {0, 2}, {0, 1, 2}};
  for (const auto& closed : closedSets) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    EXPECT_EQ(inChild(closed, [&] { return checkDevNullAndNextFile(closed); }), 0);
  }
}

TEST(ProcessStartTest, OpenOnesAreLeftAlone) {
  // A file on descriptor 1 stays where it is: nothing is reopened over it.
  testing::TempDir dir;
  const std::string path = dir.file("out");
  const int status = inChild({}, [&] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0 || ::dup2(fd, 1) != 1) return 40;
    if (!prepareProcess()) return 10;
    if (isDevNull(1)) return 41;
    return checkAllOpen();
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace zarn
