/*
 * Drives a private tmux server through tmux's command line and reads back what its pane shows.
 * start() writes a shell script into the session's directory, opens the pane with it and holds the
 * command back until the filler, the cursor and the recorder are in place; waitForEnd() then
 * watches for a title set at the very end. Script and test meet through files in that directory:
 * ready and go for the start, raw for the recording, status for the exit code. Each screen query
 * runs a new tmux client, so its answer is a snapshot, and two queries in a row may see different
 * screens.
 */
#include "support/tmux_session.h"

#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/shell_quote.h"
#include "support/temp_dir.h"

extern char** environ;

namespace zarn::testing {

namespace {

// Sets the pane's title to "done". The printf in the pane script and the one typed by waitForEnd()
// must send exactly these bytes, or the end of the recording is never recognised.
constexpr std::string_view kEndMarker = "\033]2;done\033\\";


/// Runs argv with stdout captured; the environment without TMUX, so that
/// running the tests inside tmux does not reach the user's own server.
std::string runCaptured(const std::vector<std::string>& argv, int* status) {
  int out[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; only the copy made on its
  // stdout stays open there.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "TMUX=", 5) != 0 && std::strncmp(*e, "TMUX_PANE=", 10) != 0) env.push_back(*e);
  env.push_back(nullptr);

  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go before the read loop, which would otherwise never see end of
  // file.
  close(out[1]);
  std::string text;
  if (spawned == 0) {
    char chunk[4096];
    ssize_t n;
    while ((n = read(out[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int wstatus = 0;
  // 127 stands for a program that could not be spawned or was ended by a signal, so callers need
  // only test for 0.
  int code = 127;
  // Waiting comes after the output is read to its end: a child blocked on a full pipe would never
  // exit.
  if (spawned == 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) code = WEXITSTATUS(wstatus);
  if (status != nullptr) *status = code;
  return text;
}

// The condition is tested before the clock, so it gets at least one try even when the deadline has
// passed. A slow condition can overrun the deadline, as it is not interrupted.
bool waitUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& ready) {
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string trimmedLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

bool TmuxSession::available() {
  int status = 0;
  runCaptured({"tmux", "-V"}, &status);
  return status == 0;
}

TmuxSession::TmuxSession(int width, int height) : width_(width), height_(height) {
  std::string pattern = (std::filesystem::temp_directory_path() / "zarn-tmux-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  // The process id, a counter and the six characters mkdtemp chose keep servers of parallel tests
  // apart. "zarn-tmux-" is 10 characters long, so substr(10) leaves just those six.
  static std::atomic<int> sessions{0};
  name_ = "zarn-" + std::to_string(getpid()) + "-" + std::to_string(sessions++) + "-" +
          directory_.filename().string().substr(10);
}

TmuxSession::~TmuxSession() {
  // A test that stopped the server (SIGSTOP) and failed before continuing it
  // would otherwise leave kill-server waiting on it for good.
  if (serverPid_ > 0) ::kill(serverPid_, SIGCONT);
  // The server goes first, as its pane and recorder use files in the directory removed below.
  if (started_) tmux({"kill-server"});
  std::error_code ignored;
  // A socket made with -L lies in tmux's own socket directory, so removing directory_ does not
  // reach it.
  if (!socket_.empty()) std::filesystem::remove(socket_, ignored);
  std::filesystem::remove_all(directory_, ignored);
}

std::string TmuxSession::tmux(const std::vector<std::string>& args, int* status) const {
  // -L picks this session's own server and -f replaces the user's configuration. tmux reads that
  // file when the server starts, so start() writes it before new-session.
  std::vector<std::string> argv = {"tmux", "-L", name_, "-f", (directory_ / "tmux.conf").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCaptured(argv, status);
}

std::string TmuxSession::fillerRow(int row, int width) {
  std::string text;
  for (int column = 1; column <= width; ++column) {
    // Row 12 at width 5 is "12jkl": column 3 gives (84 + 3) % 26 = 9, a 'j'. The step of 7 per row
    // makes neighbouring rows differ, so a shifted row shows.
    if (column == 1) text += static_cast<char>('0' + row / 10 % 10);
    else if (column == 2) text += static_cast<char>('0' + row % 10);
    else text += static_cast<char>('a' + (row * 7 + column) % 26);
  }
  return text;
}

bool TmuxSession::run(const PaneRun& run) { return start(run) && waitForEnd(); }

bool TmuxSession::start(const PaneRun& run) {
  if (started_) throw std::logic_error("one run per tmux session");
  interactive_ = run.interactive;
  auto file = [this](const char* name) { return (directory_ / name).string(); };
  writeFile(file("tmux.conf"), "set -g status off\nset -g history-limit " + std::to_string(run.history) + "\n");

  std::string filler;
  // Each row is addressed by a cursor move, not reached by a newline, so filling the last row does
  // not scroll.
  if (run.filler)
    for (int row = 1; row <= height_; ++row) filler += "\033[" + std::to_string(row) + ";1H" + fillerRow(row, width_);
  writeFile(file("filler"), filler + run.earlierOutput);

  std::string command;
  // Quoting each argument keeps its blanks and $ from the shell, both in the script and when typed
  // at a prompt.
  for (const std::string& arg : run.argv) command += shellQuote(arg) + " ";
  if (!run.stdoutFile.empty()) command += "> " + shellQuote(run.stdoutFile);
  std::string workDir = run.directory.empty() ? directory_.string() : run.directory.string();

  // Order matters in this script. ready is created after the filler and the cursor move are
  // written, and the command waits for go. The status is written under another name and renamed,
  // so a file called status is never half written; the title comes after it. The long sleep keeps
  // the pane, and so its screen, alive for the queries.
  std::ostringstream script;
  // Standard error, the shell's own job messages included, goes to a file.
  script << "exec 2> " << shellQuote(file("stderr")) << "\n"
         << "cat " << shellQuote(file("filler")) << "\n"
         << "printf '\\033[" << run.startRow << ";" << run.startColumn << "H'\n"
         << ": > " << shellQuote(file("ready")) << "\n"
         << "while [ ! -e " << shellQuote(file("go")) << " ]; do sleep 0.01; done\n"
         << "cd " << shellQuote(workDir) << "\n";
  // exec replaces this shell, so nothing after it in the script runs. The command, and later the
  // status and the end marker, are typed at bash's prompt instead; 2>&1 brings its messages back
  // to the pane.
  if (run.interactive)
    script << "PS1='$ ' exec bash --norc --noprofile -i 2>&1\n";
  script << command << "\n"
         << "status=$?\n"
         << run.afterCommand << "\n"
         << "echo $status > " << shellQuote(file("status.tmp")) << "\n"
         << "mv " << shellQuote(file("status.tmp")) << " " << shellQuote(file("status")) << "\n"
         << "printf '\\033]2;done\\033\\\\'\n"
         << "exec sleep 100000\n";
  writeFile(file("pane.sh"), script.str());

  int status = 0;
  tmux({"new-session", "-d", "-s", "main", "-x", std::to_string(width_), "-y", std::to_string(height_),
        "sh " + shellQuote(file("pane.sh"))},
       &status);
  if (status != 0) return false;
  started_ = true;
  socket_ = trimmedLine(tmux({"display", "-p", "-t", "main", "#{socket_path}"}));

  auto deadline = std::chrono::steady_clock::now() + run.timeout;
  // The filler and the start cursor must be on the screen before the raw
  // recording begins, so that the recording holds the command's bytes only.
  std::string startCursor = std::to_string(run.startColumn - 1) + " " + std::to_string(run.startRow - 1);
  // ready says only that the bytes were written; the cursor position shows that tmux has processed
  // them. tmux gives x first and counts from 0, so row 5, column 3 is awaited as "2 4".
  if (!waitUntil(deadline, [&] {
        return std::filesystem::exists(file("ready")) &&
               trimmedLine(tmux({"display", "-p", "-t", "main", "#{cursor_x} #{cursor_y}"})) == startCursor;
      }))
    return false;
  tmux({"pipe-pane", "-o", "-t", "main", "cat >> " + shellQuote(file("raw"))}, &status);
  if (status != 0) return false;

  // Sent while the script still waits for go, so the keys are typed ahead of the command.
  if (!run.keysAhead.empty()) tmux({"send-keys", "-t", "main", "-l", run.keysAhead});
  deadline_ = deadline;
  // Taken just before the go file appears. In an interactive run the measured time therefore
  // includes bash's start and the typing of the command.
  begin_ = std::chrono::steady_clock::now();
  writeFile(file("go"), "");
  if (!run.interactive) return true;
  if (!waitForPrompt()) return false;
  typeLine(command);
  return true;
}

bool TmuxSession::waitForPrompt(std::chrono::milliseconds timeout) const {
  return waitUntil(std::chrono::steady_clock::now() + timeout, [&] {
    const PaneCursor at = cursor();
    // The prompt takes the two cells before the cursor, so x must be at least 2; this also rejects
    // the -1 of a query without an answer.
    if (!at.visible || at.x < 2 || at.y < 0) return false;
    const std::vector<std::string> rows = screenRows();
    return static_cast<std::size_t>(at.y) < rows.size() &&
           rows[static_cast<std::size_t>(at.y)].substr(static_cast<std::size_t>(at.x) - 2, 2) == "$ ";
  });
}

bool TmuxSession::waitForEnd() {
  auto file = [this](const char* name) { return (directory_ / name).string(); };
  if (interactive_) {
    // The shell must be back at its prompt first, and this must be the next line typed, because $?
    // holds the status of the last command only.
    if (!waitForPrompt()) return false;
    typeLine("echo $? > " + shellQuote(file("status.tmp")) + "; mv " + shellQuote(file("status.tmp")) + " " +
             shellQuote(file("status")) + "; printf '\\033]2;done\\033\\\\'");
  }
  const auto deadline = deadline_;
  bool ended = waitUntil(deadline, [&] {
    return trimmedLine(tmux({"display", "-p", "-t", "main", "#{pane_title}"})) == "done";
  });
  // Set after a timeout too. It includes up to one polling pause and the time of the tmux query.
  elapsed_ = std::chrono::steady_clock::now() - begin_;
  if (!ended) return false;
  // The recorder runs on its own; the marker is the last thing it gets.
  return waitUntil(deadline, [&] {
    // The recorder creates the file, which may not have happened yet.
    std::string raw = std::filesystem::exists(file("raw")) ? readFile(file("raw")) : std::string();
    // An interactive shell shows its prompt again behind the marker.
    const bool marked = interactive_ ? raw.find(kEndMarker) != std::string::npos : raw.ends_with(kEndMarker);
    return std::filesystem::exists(file("status")) && marked;
  });
}

void TmuxSession::sendKeys(const std::vector<std::string>& keys) const {
  std::vector<std::string> args = {"send-keys", "-t", "main"};
  args.insert(args.end(), keys.begin(), keys.end());
  tmux(args);
}

void TmuxSession::typeLine(const std::string& text) const {
  // With -l the text is taken literally, even if it spells a key name. Enter is meant as a key and
  // so needs a call of its own.
  tmux({"send-keys", "-t", "main", "-l", text});
  tmux({"send-keys", "-t", "main", "Enter"});
}

bool TmuxSession::waitForText(const std::string& text, std::chrono::milliseconds timeout) const {
  return waitUntil(std::chrono::steady_clock::now() + timeout, [&] {
    for (const std::string& row : screenRows())
      if (row.find(text) != std::string::npos) return true;
    return false;
  });
}

int TmuxSession::serverPid() const {
  // The first call must come while the server runs, since a stopped one cannot answer. The
  // destructor uses the stored id to continue it.
  if (serverPid_ == 0) serverPid_ = std::stoi(tmux({"display", "-p", "-t", "main", "#{pid}"}));
  return serverPid_;
}

int TmuxSession::exitStatus() const {
  // Throws when there is no status file, as before the command has ended.
  std::string text = readFile((directory_ / "status").string());
  return std::stoi(text);
}

std::vector<std::string> TmuxSession::screenRows() const {
  std::istringstream text(tmux({"capture-pane", "-p", "-t", "main"}));
  std::vector<std::string> rows;
  std::string row;
  while (std::getline(text, row)) {
    // capture-pane leaves out trailing blanks; padding lets callers index by column.
    row.resize(static_cast<std::size_t>(width_), ' ');
    rows.push_back(row);
  }
  // Fills up missing rows too, so even an empty answer gives a blank screen of full height.
  rows.resize(static_cast<std::size_t>(height_), std::string(static_cast<std::size_t>(width_), ' '));
  return rows;
}

namespace {
std::vector<std::string> lines(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);) all.push_back(line);
  return all;
}
}  // namespace

std::vector<std::string> TmuxSession::history() const {
  // The range below ends at -1, the line just above the screen. Without scrollback there is no
  // such line, so the result is empty.
  if (tmux({"display", "-p", "-t", "main", "#{history_size}"}) == "0\n") return {};
  return lines(tmux({"capture-pane", "-p", "-J", "-t", "main", "-S", "-", "-E", "-1"}));
}

std::vector<std::string> TmuxSession::allLines() const {
  return lines(tmux({"capture-pane", "-p", "-J", "-t", "main", "-S", "-"}));
}

std::vector<std::vector<CapturedCell>> TmuxSession::screenCells() const {
  std::istringstream text(tmux({"capture-pane", "-p", "-e", "-t", "main"}));
  std::vector<std::vector<CapturedCell>> rows;
  std::string line;
  CapturedCell style;  // capture-pane -e carries the style from line to line
  while (std::getline(text, line)) {
    std::vector<CapturedCell> cells;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '\033' || i + 1 >= line.size() || line[i + 1] != '[') {
        style.character = line[i];
        cells.push_back(style);
        continue;
      }
      std::size_t end = line.find('m', i);
      // A sequence with no closing m drops the rest of its line.
      if (end == std::string::npos) break;
      std::vector<int> params;
      // The text between ESC[ and m: ESC[1;31m gives 1 and 31, which set bold and foreground 1.
      std::istringstream list(line.substr(i + 2, end - i - 2));
      std::string param;
      while (std::getline(list, param, ';')) params.push_back(param.empty() ? 0 : std::stoi(param));
      if (params.empty()) params.push_back(0);
      for (std::size_t p = 0; p < params.size(); ++p) {
        int v = params[p];
        if (v == 0) style = CapturedCell{};
        else if (v == 1) style.bold = true;
        else if (v == 22) style.bold = false;
        else if (v == 5) style.blink = true;
        else if (v == 25) style.blink = false;
        else if (v >= 30 && v <= 37) style.foreground = v - 30;
        else if (v == 39) style.foreground = -1;
        else if (v >= 40 && v <= 47) style.background = v - 40;
        else if (v == 49) style.background = -1;
        else if (v >= 90 && v <= 97) style.foreground = v - 90 + 8;
        else if (v >= 100 && v <= 107) style.background = v - 100 + 8;
        else if ((v == 38 || v == 48) && p + 2 < params.size() && params[p + 1] == 5) {
          (v == 38 ? style.foreground : style.background) = params[p + 2];
          // Steps over the 5 and the colour number, which would otherwise count as codes of their
          // own: in 38;5;1 they would set blink and bold.
          p += 2;
        }
      }
      i = end;
    }
    rows.push_back(cells);
  }
  return rows;
}

PaneCursor TmuxSession::cursor() const {
  std::istringstream text(tmux({"display", "-p", "-t", "main", "#{cursor_x} #{cursor_y} #{cursor_flag}"}));
  PaneCursor cursor;
  int visible = 0;
  // An empty answer leaves x and y at -1 and the cursor invisible, which waitForPrompt() takes as
  // not ready.
  text >> cursor.x >> cursor.y >> visible;
  cursor.visible = visible == 1;
  return cursor;
}

std::string TmuxSession::rawOutput() const {
  std::string raw = readFile((directory_ / "raw").string());
  if (raw.ends_with(kEndMarker)) raw.resize(raw.size() - kEndMarker.size());
  return raw;
}

std::string TmuxSession::errorOutput() const { return readFile((directory_ / "stderr").string()); }

int countBells(const std::string& raw) {
  int bells = 0;
  bool inString = false;  // inside OSC or DCS, which a BEL or ST ends
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\033' && i + 1 < raw.size()) {
      char next = raw[i + 1];
      if (next == ']' || next == 'P') inString = true;
      else if (next == '\\') inString = false;
      // The byte after ESC is used up here. ESC]2;x BEL BEL counts one bell: the first BEL ends
      // the string, the second rings.
      ++i;
    } else if (c == '\a') {
      if (inString) inString = false;
      else ++bells;
    }
  }
  return bells;
}

namespace {
/// ANSI colour order back to PC order (the same swap both ways).
constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
}  // namespace

int pcForeground(const CapturedCell& cell) {
  int ansi = cell.foreground < 0 ? 7 : cell.foreground;
  if (cell.bold && ansi < 8) ansi += 8;
  // Bit 8, the brightness, is kept and the low three bits go through the table: bold red is 1 + 8
  // = 9, giving 8 | 4 = 12.
  return (ansi & 8) | kPcColour[ansi & 7];
}

int pcBackground(const CapturedCell& cell) {
  // Bold has no effect on the background. Yellow, 3, becomes 6.
  int ansi = cell.background < 0 ? 0 : cell.background;
  return (ansi & 8) | kPcColour[ansi & 7];
}

}  // namespace zarn::testing
