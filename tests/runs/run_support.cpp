/*
 * Runs the zarn binary as a child process for the tests, lays out the board it works on, and
 * checks the screen, copy and files it leaves. Runs without a terminal come down to one spawn
 * helper, which the capturing, fault and plain variants reach with different command words and
 * streams; terminal runs go through a tmux session instead. The command for zarn is put together
 * in one place, so the test wrapper applies to each of these unless a capturing caller asks to
 * pass its own command. The check functions report through GoogleTest and return nothing, as its
 * ASSERT macros require.
 */
#include "runs/run_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/test_wrapper.h"

extern char** environ;

namespace zarn::testing {
namespace {

constexpr const char* kFiuRun = "/usr/bin/fiu-run";

// Cuts blanks only, so a tab or other stray byte at the end of a row still shows up in a
// comparison.
std::string trimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

/// Spawns argv in `dir` as the leader of a new session, standard input on
/// /dev/null, standard output and error into the files named (/dev/null
/// when empty) or standard output on the descriptor `outFd`, and waits for it.
int spawnDetached(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                  const std::string& outFile = "", const std::string& errorFile = "", int outFd = -1) {
  // The child performs these actions in the order they are added. The streams are opened before
  // the change of directory, so relative stream names count from the test's own directory, while a
  // relative program path counts from `dir`.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, outFile.empty() ? "/dev/null" : outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.empty() ? "/dev/null" : errorFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A new session has no controlling terminal, so the child cannot reach the test's own terminal
  // through /dev/tty either.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  std::vector<char*> args;
  // The pointers lead into the strings of `argv`, which must stay unchanged until the spawn; the
  // list has to end in a null pointer.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns its error number rather than setting errno. The actions and attributes
  // are already released here, so the throw leaks nothing.
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);

  // A run that hangs (a failing call retried for ever) must fail the test, not stall it.
  const auto deadline = std::chrono::steady_clock::now() + allowForWrapper(std::chrono::seconds(30));
  int wstatus = 0;
  // WNOHANG returns 0 while the child still runs, which leaves room to look at the deadline
  // between the short sleeps.
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // The killed child is still waited for, so that no zombie stays behind.
      waitpid(pid, &wstatus, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Death by a signal gives -1, as the timeout does; an exit status is 0 to 255, so the two cannot
  // be confused.
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

/// `zarn <args...>`, behind the test wrapper when there is one.
std::vector<std::string> zarnCommand(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ZARN_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return underTestWrapper(argv);
}

}  // namespace

// For flag A1 the users with bit 0 of their first flag byte count: Sysop One, sysop two and Sysop
// Three. Their names, letter case aside, on a listed board from 345 up to the end leave records 3,
// 4 and 8 (messages 345, 350 and 400). Record positions matter to withReceivedBits, so a message
// inserted in the middle shifts them.
TestBoard typicalBoard() {
  TestBoard board;
  board.users = {{"Sysop One", {0x01, 0, 0, 0}},  {"Plain User", {0x02, 0, 0, 0}},
                 {"sysop two", {0x03, 0, 0, 0}},  {"Other Sysop", {0, 0x01, 0, 0}},
                 {"Sysop Three", {0xFF, 0, 0, 0}}};
  board.messages = {
      {340, 1, "Sysop One"},    // before the resume point
      {344, 2, "SYSOP TWO"},    // before the resume point
      {345, 1, "Sysop Two"},    // the last one examined last time: examined again
      {350, 2, "sysop three"},
      {351, 5, "Sysop One"},    // board not listed
      {352, 1, "Plain User"},   // flag bit 2, not 1
      {398, 1, "Other Sysop"},  // B1, not A1
      {400, 2, "SYSOP ONE"},
      {999, 0, "Sysop One"},    // board 0 ends the message base
      {401, 1, "Sysop One"},    // behind the end
  };
  board.highest = 400;
  board.areas = "1, 2\r\n7\r\n";
  board.progress = " 345 \r\n";
  return board;
}

// Looks at direct entries only. A folder gets a fixed text in place of its contents, and a file
// that appears or vanishes changes the set of keys, so comparing two snapshots finds it too.
DirectorySnapshot snapshot(const std::filesystem::path& dir) {
  DirectorySnapshot files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    files[entry.path().filename().string()] =
        entry.is_directory() ? std::string("(folder)") : readFile(entry.path().string());
  return files;
}

TerminalRun runInTerminal(const std::filesystem::path& dir, const std::vector<std::string>& args, int row,
                          int column, const std::string& stdoutFile) {
  TmuxSession session(kPaneWidth, kPaneHeight);
  PaneRun run;
  run.argv = zarnCommand(args);
  run.directory = dir;
  run.stdoutFile = stdoutFile;
  run.startRow = row;
  run.startColumn = column;
  run.timeout = allowForWrapper(std::chrono::seconds(20));

  TerminalRun result;
  result.ended = session.run(run);
  // A run that did not end leaves the other fields at their defaults; callers must look at `ended`
  // first.
  if (!result.ended) return result;
  result.status = session.exitStatus();
  for (const std::string& row : session.screenRows()) result.rows.push_back(trimRight(row));
  result.cells = session.screenCells();
  result.cursor = session.cursor();
  result.raw = session.rawOutput();
  result.err = session.errorOutput();
  return result;
}

int runWithoutTerminal(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  return spawnDetached(dir, zarnCommand(args));
}

DetachedRun runCapturing(const std::filesystem::path& dir, const std::vector<std::string>& args,
                         const std::vector<std::string>& before, bool withZarn) {
  // The captured streams live in a directory of their own, so they never turn up in a snapshot of
  // `dir`. It must outlive the two reads below.
  const TempDir streams;
  std::vector<std::string> argv = before;
  // Without `withZarn`, `args` is the whole command, program included, and no wrapper is added
  // here.
  const std::vector<std::string> zarn = withZarn ? zarnCommand(args) : args;
  argv.insert(argv.end(), zarn.begin(), zarn.end());
  DetachedRun run;
  run.status = spawnDetached(dir, argv, streams.file("out"), streams.file("err"));
  run.out = readFile(streams.file("out"));
  run.err = readFile(streams.file("err"));
  return run;
}

// The descriptor is duplicated in the child only; the caller still owns `outFd` and closes it.
int runWithStandardOutput(const std::filesystem::path& dir, const std::vector<std::string>& args, int outFd,
                          const std::string& errorFile) {
  return spawnDetached(dir, zarnCommand(args), "", errorFile, outFd);
}

// Every line must end in a newline: "a\n\nb\n" gives "a", "" and "b", and an empty copy gives no
// lines. An unfinished last line fails the test but is kept, so that later comparisons show it.
std::vector<std::string> copyLines(const std::string& copy) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < copy.size()) {
    const std::size_t end = copy.find('\n', begin);
    if (end == std::string::npos) {
      ADD_FAILURE() << "the copy ends inside a line: " << copy.substr(begin);
      lines.push_back(copy.substr(begin));
      break;
    }
    lines.push_back(copy.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

void expectPlainText(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast a byte above 127 could be reported as a negative number.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || (c >= 32 && c < 127)) continue;
    ADD_FAILURE() << "byte " << int(c) << " at " << i << " in the copy";
    // One report is enough: a copy full of escape sequences would otherwise flood the log.
    return;
  }
}

void expectBannerCopy(const std::string& copy, const std::vector<std::string>& fromLine3) {
  expectPlainText(copy);
  const std::vector<std::string> lines = copyLines(copy);
  ASSERT_GE(lines.size(), 2u) << copy;
  static const std::regex banner(R"(ZARN v1\.01 by Corwin Hale [0-9]+:[0-9]+/[0-9]+\.[0-9]+)");
  EXPECT_TRUE(std::regex_match(lines[0], banner)) << "line 1: " << lines[0];
  std::vector<std::string> expected = {lines[0], ""};
  expected.insert(expected.end(), fromLine3.begin(), fromLine3.end());
  EXPECT_EQ(lines, expected);
}

std::string withoutTtyCarriageReturns(std::string raw) {
  // Undoes the terminal's own turning of "\n" into "\r\n". Just one carriage return goes per
  // newline: "\r\r\n" becomes "\r\n", so one that the program wrote itself remains and fails
  // expectPlainText.
  for (std::size_t at = raw.find("\r\n"); at != std::string::npos; at = raw.find("\r\n", at)) raw.erase(at, 1);
  return raw;
}

bool fiuAvailable() { return access(kFiuRun, X_OK) == 0; }

int runUnderFiu(const std::filesystem::path& dir, const std::vector<std::string>& fiuCommands,
                const std::vector<std::string>& args) {
  // -f "": no control pipes, which would appear outside the test's directory.
  std::vector<std::string> argv = {kFiuRun, "-x", "-f", ""};
  for (const std::string& command : fiuCommands) {
    argv.push_back("-c");
    argv.push_back(command);
  }
#ifdef ZARN_ASAN_RUNTIME
  // fiu-run sets LD_PRELOAD to its own libraries, but a sanitized zarn needs
  // the sanitizer's runtime loaded first; fiu's preload also leaks a string
  // when a failure point fires, which is not ours to report.
  argv.insert(argv.end(), {"/bin/sh", "-c",
                           "LD_PRELOAD=\"" ZARN_ASAN_RUNTIME " $LD_PRELOAD\" ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" "
                           "exec \"$0\" \"$@\""});
#endif
  // In a sanitizer build the first of these words becomes the `$0` of the shell above and the rest
  // its `$@`, so exec receives the command complete and in order. Otherwise they follow fiu-run's
  // options directly.
  const std::vector<std::string> zarn = zarnCommand(args);
  argv.insert(argv.end(), zarn.begin(), zarn.end());
  return spawnDetached(dir, argv);
}

int runWithFault(const std::filesystem::path& dir, const std::string& fault, const std::vector<std::string>& args) {
#ifdef ZARN_ASAN_RUNTIME
  // libfiu's preload cannot start beside the sanitizer's runtime: the shim fails the call itself.
  const std::string preload = ZARN_ASAN_RUNTIME " " ZARN_FAULT_SHIM;
#else
  // The shim stands first because the dynamic linker searches preloaded libraries in order, so its
  // definitions come before those of fiu's library.
  const std::string preload = ZARN_FAULT_SHIM " /usr/lib/fiu/fiu_posix_preload.so";
#endif
  // env sets both variables for the child alone; the test process and its later runs keep their
  // environment.
  std::vector<std::string> argv = {"/usr/bin/env", "LD_PRELOAD=" + preload, "ZARN_FAULT=" + fault};
  const std::vector<std::string> zarn = zarnCommand(args);
  argv.insert(argv.end(), zarn.begin(), zarn.end());
  return spawnDetached(dir, argv);
}

std::string withReceivedBits(std::string headers, const std::vector<int>& records) {
  // Records count from 1 and are 187 bytes long, with the flag in byte 24: record 3 has it at 2 *
  // 187 + 24 = 398. OR keeps the other bits and makes a repeated record harmless; a record outside
  // the headers makes at() throw.
  for (int record : records) headers.at(static_cast<std::size_t>((record - 1) * 187 + 24)) |= 0x10;
  return headers;
}

// Trimmed like the rows read back from the pane, so the two compare equal.
std::string fillerRow(int row) { return trimRight(TmuxSession::fillerRow(row, kPaneWidth)); }

std::string zoneRow(const std::vector<int>& numbers) {
  std::string row;
  for (int number : numbers) {
    // Each number after the first starts at the next multiple of 14 columns: " 345" is 4 long, (4
    // + 13) / 14 * 14 = 14, so the next begins at column 14, counted from 0. A row of exactly 14
    // needs no padding. The first place of a number holds its sign or a blank.
    row.resize(row.empty() ? 0 : (row.size() + 13) / 14 * 14, ' ');
    row += (number < 0 ? "-" : " ") + std::to_string(number < 0 ? -number : number);
  }
  return row;
}

void expectBannerScreen(const TerminalRun& run, const std::vector<std::string>& fromLine3) {
  ASSERT_TRUE(run.ended) << "the run did not end";
  ASSERT_EQ(run.rows.size(), static_cast<std::size_t>(kPaneHeight));
  static const std::regex banner(R"(ZARN v1\.01 by Corwin Hale [0-9]+:[0-9]+/[0-9]+\.[0-9]+)");
  EXPECT_TRUE(std::regex_match(run.rows[0], banner)) << "line 1: " << run.rows[0];
  std::vector<std::string> expected = {""};
  expected.insert(expected.end(), fromLine3.begin(), fromLine3.end());
  // Fills up with empty lines, so anything left on the screen below the expected text fails the
  // comparison.
  expected.resize(kPaneHeight - 1);
  EXPECT_EQ(std::vector<std::string>(run.rows.begin() + 1, run.rows.end()), expected);
}

void expectCursorAt(const TerminalRun& run, int line, int column) {
  // tmux counts the cursor from 0, the tests count lines and columns from 1.
  EXPECT_EQ(run.cursor.y + 1, line) << "cursor line";
  EXPECT_EQ(run.cursor.x + 1, column) << "cursor column";
  EXPECT_TRUE(run.cursor.visible) << "cursor not shown again";
}

}  // namespace zarn::testing
