// The crontab line of examples/cron, run as cron runs it (sh -c, no
// terminal, the crontab's variables in the environment) with a stand-in for
// mail on the PATH: silent after a complete run, and after a failed one a
// mail whose subject has the exit status and whose body is the run's text
// and its reason.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runs/run_support.h"
#include "support/shell_quote.h"
#include "support/temp_dir.h"
#include "support/test_wrapper.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kExamples = ZARN_EXAMPLES_DIR;

struct CronJob {
  std::map<std::string, std::string> variables;  // NAME=value lines
  std::string command;                            // the job's command, after the five time fields
};

/// The crontab's variable lines and its one job line.
CronJob readCrontab(const fs::path& file) {
  CronJob job;
  std::istringstream lines(readFile(file.string()));
  std::string line;
  int jobs = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto equals = line.find('=');
    const auto blank = line.find(' ');
    if (equals != std::string::npos && (blank == std::string::npos || equals < blank)) {
      job.variables[line.substr(0, equals)] = line.substr(equals + 1);
      continue;
    }
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5; ++i) fields >> field;
    std::getline(fields >> std::ws, job.command);
    ++jobs;
  }
  EXPECT_EQ(jobs, 1) << "one job line in " << file;
  return job;
}

void writeScript(const fs::path& path, const std::string& text) {
  writeFile(path.string(), text);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

class CronExampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    job_ = readCrontab(kExamples / "cron" / "crontab");
    ASSERT_TRUE(job_.command.find("zarn a1") != std::string::npos) << job_.command;
    fs::copy(kExamples / "sample-board", board_.path(), fs::copy_options::recursive);
    // zarn and mail as the job finds them on its PATH.
    std::string zarn = "#!/bin/sh\nexec";
    for (const std::string& word : underTestWrapper({ZARN_BINARY})) zarn += " " + shellQuote(word);
    writeScript(bin_.path() / "zarn", zarn + " \"$@\"\n");
    writeScript(bin_.path() / "mail",
                "#!/bin/sh\n{ printf 'mail'; printf ' [%s]' \"$@\"; printf '\\n'; cat; } > " +
                    shellQuote(mailFile()) + "\n");
  }

  /// The job's command under sh with the crontab's variables, BOARD and LOG
  /// pointing into the test's folders; the shell's status and output.
  DetachedRun runJob() {
    std::vector<std::string> env = {"env", "-i", "PATH=" + bin_.path().string() + ":/usr/bin:/bin"};
    for (auto [name, value] : job_.variables) {
      if (name == "BOARD") value = board_.path().string();
      if (name == "LOG") value = logs_.file("zarn.log");
      env.push_back(name + "=" + value);
    }
    env.insert(env.end(), {"/bin/sh", "-c", job_.command});
    return runCapturing(board_.path(), {}, env, /*withZarn=*/false);
  }
  std::string mailFile() const { return logs_.file("mail"); }

  CronJob job_;
  TempDir board_;
  TempDir bin_;
  TempDir logs_;
};

TEST_F(CronExampleTest, ACompleteRunSendsNoMailAndKeepsTheText) {
  TempDir reference;
  fs::copy(kExamples / "sample-board", reference.path(), fs::copy_options::recursive);
  const DetachedRun direct = runCapturing(reference.path(), {"a1"});
  ASSERT_EQ(direct.status, 0);

  const DetachedRun job = runJob();
  EXPECT_EQ(job.status, 0);
  EXPECT_EQ(job.out + job.err, "") << "cron would mail this";
  EXPECT_FALSE(fs::exists(mailFile()));
  EXPECT_EQ(readFile(logs_.file("zarn.log")), direct.out);
  EXPECT_TRUE(snapshot(board_.path()) == snapshot(reference.path())) << "the job's run left another board";
}

TEST_F(CronExampleTest, AFailedRunMailsItsTextAndReasonWithTheStatus) {
  fs::remove(board_.path() / "ZARN.DAT");
  runJob();
  ASSERT_TRUE(fs::exists(mailFile())) << "no mail sent";
  EXPECT_EQ(readFile(mailFile()),
            "mail [-s] [ZARN a1 ended with status 1] [sysop]\n"
            "ZARN: Can't find essential file!\n"
            "zarn: ZARN.DAT: No such file or directory\n");
}

TEST_F(CronExampleTest, AMistypedFlagMailsStatusTwo) {
  const std::size_t at = job_.command.find("zarn a1");
  job_.command.replace(at, 7, "zarn x9");
  runJob();
  ASSERT_TRUE(fs::exists(mailFile())) << "no mail sent";
  const std::string mail = readFile(mailFile());
  EXPECT_TRUE(mail.starts_with("mail [-s] [ZARN a1 ended with status 2] [sysop]\nZARN v1.01")) << mail;
  EXPECT_TRUE(mail.ends_with("\n\nZARN: Incorrect command line. Type ZARN for help.\n")) << mail;
}

}  // namespace
}  // namespace zarn::testing
