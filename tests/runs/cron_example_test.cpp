// The crontab line of examples/cron, run as cron runs it (sh -c, no
// terminal, cron's PATH and the crontab's variables in the environment):
// silent after a complete run, so cron mails nothing, and after any other
// end, or a warning, the exit status, the run's text and its reason on
// standard output, for cron to mail. Either way zarn.log in the board's folder keeps the
// run's text.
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
    // zarn as the job finds it on its PATH, where the package puts it.
    std::string zarn = "#!/bin/sh\nexec";
    for (const std::string& word : underTestWrapper({ZARN_BINARY})) zarn += " " + shellQuote(word);
    writeScript(bin_.path() / "zarn", zarn + " \"$@\"\n");
  }

  /// The job's command under sh with cron's environment and the crontab's
  /// variables, BOARD pointing at the test's board, started elsewhere (cron
  /// starts it in the account's home); the shell's status and output.
  DetachedRun runJob() {
    std::vector<std::string> env = {"env", "-i", "SHELL=/bin/sh", "HOME=" + home_.path().string(),
                                    "LOGNAME=sysop", "PATH=" + bin_.path().string() + ":/usr/bin:/bin"};
    for (auto [name, value] : job_.variables) {
      if (name == "BOARD") value = board_.path().string();
      // The crontab's PATH replaces cron's: the test's zarn stands in front
      // of the folders it names for an installed one.
      if (name == "PATH") value = bin_.path().string() + ":" + value;
      env.push_back(name + "=" + value);
    }
    env.insert(env.end(), {"/bin/sh", "-c", job_.command});
    return runCapturing(home_.path(), {}, env, /*withZarn=*/false);
  }
  std::string log() const { return readFile((board_.path() / "zarn.log").string()); }

  CronJob job_;
  TempDir board_;
  TempDir bin_;
  TempDir home_;
};

TEST_F(CronExampleTest, ACompleteRunSendsNoMailAndKeepsTheText) {
  TempDir reference;
  fs::copy(kExamples / "sample-board", reference.path(), fs::copy_options::recursive);
  const DetachedRun direct = runCapturing(reference.path(), {"a1"});
  ASSERT_EQ(direct.status, 0);

  const DetachedRun job = runJob();
  EXPECT_EQ(job.status, 0);
  EXPECT_EQ(job.out + job.err, "") << "cron would mail this";
  EXPECT_EQ(log(), direct.out);
  fs::remove(board_.path() / "zarn.log");
  EXPECT_TRUE(snapshot(board_.path()) == snapshot(reference.path())) << "the job's run left another board";
}

TEST_F(CronExampleTest, AFailedRunPrintsItsStatusTextAndReasonForCronToMail) {
  fs::remove(board_.path() / "ZARN.DAT");
  const DetachedRun job = runJob();
  const std::string text =
      "ZARN: Can't find essential file!\n"
      "zarn: ZARN.DAT: No such file or directory\n";
  EXPECT_EQ(job.out, "zarn a1 in " + board_.path().string() + " ended with exit status 1\n" + text);
  EXPECT_EQ(job.err, "");
  EXPECT_EQ(log(), text);
}

TEST_F(CronExampleTest, AWarningIsMailedThoughTheRunCompletes) {
  writeFile((board_.path() / "ZARN.DAT").string(), "x y\r\n");
  const DetachedRun job = runJob();
  EXPECT_EQ(job.status, 0);
  EXPECT_TRUE(log().ends_with("\nzarn: ZARN.DAT: warning: no board from 1 to 255 is listed, so no message was marked; "
                              "ZARN.IDX has moved on\n"))
      << log();
  EXPECT_EQ(job.out, "zarn a1 in " + board_.path().string() + " ended with exit status 0\n" + log());
  EXPECT_EQ(job.err, "");
}

TEST_F(CronExampleTest, AMissingBoardFolderIsReportedForCronToMail) {
  fs::remove_all(board_.path());
  const DetachedRun job = runJob();
  EXPECT_NE(job.out + job.err, "") << "cron would mail nothing";
  EXPECT_NE((job.out + job.err).find(board_.path().string()), std::string::npos) << job.out << job.err;
}

TEST_F(CronExampleTest, AMistypedFlagPrintsStatusTwo) {
  const std::size_t at = job_.command.find("zarn a1");
  job_.command.replace(at, 7, "zarn x9");
  const DetachedRun job = runJob();
  const std::string mail = job.out;
  EXPECT_TRUE(mail.starts_with("zarn a1 in " + board_.path().string() + " ended with exit status 2\nZARN v1.01")) << mail;
  EXPECT_TRUE(mail.find("\n\nZARN: Incorrect command line. Type ZARN for help.\n") != std::string::npos) << mail;
  EXPECT_EQ(mail.substr(mail.find('\n') + 1), log());
}

}  // namespace
}  // namespace zarn::testing
