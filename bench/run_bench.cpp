// run_bench: times ZARN against the physical floor (io_floor: the same
// files in 1 MiB reads, the same per-mark reads and writes, syncs, temporary
// and rename) and the record-at-a-time limit (io_limit) on full-size boards,
// and prints a Markdown table. For every scenario it generates a board once,
// then for each round copies it afresh for each program and runs the three
// one after the other (the order turning by round), each after a sync (and
// with --cold after dropping the page cache), checking that all leave the
// same MSGHDR.BBS and ZARN.IDX. Times are medians over the rounds; a ratio is
// the median of the per-round ratios, which cancels much of the noise of a
// shared machine.
//
// Without a terminal a child runs in a session of its own with its standard
// streams on /dev/null, so opening /dev/tty fails and ZARN draws nothing. In
// the tmux scenario ZARN runs in an 80x25 pane of a private tmux server whose
// raw output is recorded with pipe-pane, and the bytes are set against the
// characters ZARN puts on its screen (texts, numbers and zone blanks).
//
//   run_bench [--rounds N] [--share S] [--users N] [--seed N] [--work DIR] [--keep] [--tmux] [--cold]
//   run_bench --measure RESULT -- PROGRAM [ARGS...]   (inside the tmux pane)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/printed_number.h"
#include "console/screen_model.h"
#include "driver/run_driver.h"
#include "support/shell_quote.h"

namespace fs = std::filesystem;
using zarn::testing::shellQuote;

namespace {

struct Measurement {
  double milliseconds = 0;
  long maxRssKb = 0;
  int status = -1;
};

struct Scenario {
  std::string key;
  std::string title;
  int flagged;
  double share;
  bool inTmux;
  int fresh = 0;       // the nightly run: new messages since the last run
  int freshMarks = 0;  // of them, marked
};

struct Samples {
  std::vector<double> zarn, floor, limit, ratio, ratioLimit;
  long peakRssKb = 0;
  long terminalBytes = 0;  // of the last tmux round
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "run_bench: %s\n", what.c_str());
  std::exit(1);
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

/// execv's view of a command; valid while the command lives.
std::vector<char*> argvOf(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

/// Runs a program to its end in the current directory and measures it.
Measurement runChild(const std::vector<std::string>& command) {
  std::vector<char*> argv = argvOf(command);
  const double start = nowMs();
  const pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) die("wait4 failed");
  Measurement m;
  m.milliseconds = nowMs() - start;
  m.maxRssKb = usage.ru_maxrss;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return m;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeAll(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) die("cannot write " + path.string());
}

/// A fresh copy of the board, settled on disk so that no write-back of the
/// copy competes with the timed run.
void freshCopy(const fs::path& master, const fs::path& run) {
  fs::remove_all(run);
  fs::create_directories(run);
  for (const fs::directory_entry& file : fs::directory_iterator(master)) fs::copy_file(file.path(), run / file.path().filename());
  const int fd = open(run.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    syncfs(fd);
    close(fd);
  }
}

std::map<std::string, long> boardInfo(const fs::path& master) {
  std::map<std::string, long> info;
  std::istringstream lines(readAll(master / "BENCH.INF"));
  std::string key;
  long value = 0;
  while (lines >> key >> value) info[key] = value;
  return info;
}

/// The characters a run puts on its screen model on 80 columns: banner,
/// flagged-users line, pass line, each number with the blanks of the zone
/// move after it, and the closing line. `zoneBlanks` gets the blanks alone.
long screenCharacters(long flagged, long marked, long firstNumber, long& zoneBlanks) {
  constexpr long kWidth = 80, kZone = 14;
  long chars = static_cast<long>(zarn::kBanner.size());
  chars += static_cast<long>(std::string_view("Reading in user names...").size() + zarn::numberText(flagged).size() +
                             std::string_view("people have A1 set").size());
  chars += static_cast<long>(std::string_view("Setting received bits...").size());
  zoneBlanks = 0;
  long column = 1;
  for (long i = 0; i < marked; ++i) {
    const long length = static_cast<long>(zarn::numberText(firstNumber + i).size());
    if (column + length - 1 > kWidth) column = 1;
    chars += length;
    column += length;
    const long n = kZone - (column - 1) % kZone;
    if ((column - 1 + n) + kZone >= kWidth) {
      column = 1;
    } else {
      zoneBlanks += n;
      column += n;
    }
  }
  chars += zoneBlanks;
  chars += static_cast<long>(std::string_view("Finished -").size() + zarn::numberText(marked).size() +
                             std::string_view("messages set to received.").size());
  return chars;
}

// The program is started from a freshly started, small run_bench (the
// --measure mode), never from the big process that compares the boards: a
// child's peak memory counts what it inherited before exec.

int measureMode(int argc, char** argv) {
  if (argc < 5 || std::string_view(argv[3]) != "--") die("usage: run_bench --measure RESULT -- PROGRAM [ARGS...]");
  const Measurement m = runChild(std::vector<std::string>(argv + 4, argv + argc));
  std::ostringstream line;
  line.precision(6);
  line << std::fixed << m.milliseconds << ' ' << m.maxRssKb << ' ' << m.status << '\n';
  writeAll(argv[2], line.str());
  return 0;
}

Measurement readMeasurement(const fs::path& result) {
  Measurement m;
  if (!(std::istringstream(readAll(result)) >> m.milliseconds >> m.maxRssKb >> m.status)) die("no measurement in " + result.string());
  return m;
}

/// Runs a program in `dir` with no terminal: a session of its own, standard
/// streams on /dev/null.
Measurement runDetached(const fs::path& self, const std::vector<std::string>& command, const fs::path& dir,
                        const fs::path& result) {
  fs::remove(result);
  std::vector<std::string> args = {self.string(), "--measure", result.string(), "--"};
  args.insert(args.end(), command.begin(), command.end());
  std::vector<char*> argv = argvOf(args);
  const pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    setsid();
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    if (null > 2) close(null);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) die("measuring failed");
  return readMeasurement(result);
}

// ---- tmux ----

std::string capture(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) die("popen failed");
  char chunk[4096];
  std::size_t count = 0;
  while ((count = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, count);
  pclose(pipe);
  return output;
}

class TmuxServer {
 public:
  explicit TmuxServer(const fs::path& work) : name_("zarn-bench-" + std::to_string(getpid())), work_(work) {
    writeAll(work_ / "tmux.conf", "set -g status off\n");
  }
  ~TmuxServer() { stop(); }

  std::string tmux(const std::string& args) const {
    return "tmux -L " + name_ + " -f " + shellQuote((work_ / "tmux.conf").string()) + " " + args;
  }
  void start(const std::string& paneCommand) {
    if (std::system(tmux("new-session -d -s bench -x 80 -y 25 " + shellQuote(paneCommand)).c_str()) != 0)
      die("tmux new-session failed");
    socket_ = capture(tmux("display -p -t bench '#{socket_path}'"));
    socket_.erase(socket_.find_last_not_of('\n') + 1);
    running_ = true;
  }
  void stop() {
    if (!running_) return;
    // A server that has ended already has nothing left to stop.
    if (std::system((tmux("kill-server") + " 2>/dev/null").c_str()) != 0) {
    }
    if (!socket_.empty()) fs::remove(socket_);
    running_ = false;
  }

 private:
  std::string name_;
  fs::path work_;
  std::string socket_;
  bool running_ = false;
};

constexpr std::string_view kDoneTitle = "\033]2;done\033\\";

/// One ZARN run in an 80x25 pane; returns its measurement and the bytes it
/// sent to the terminal, and checks that its closing line is on the screen.
Measurement runInTmux(const fs::path& self, const fs::path& zarn, const fs::path& run, const fs::path& work,
                      long marked, long& terminalBytes) {
  const fs::path go = work / "GO", result = work / "result", raw = work / "raw", script = work / "pane.sh";
  fs::remove(go);
  fs::remove(result);
  fs::remove(raw);
  writeAll(script, "while [ ! -e " + shellQuote(go.string()) + " ]; do sleep 0.01; done\n"
                   "cd " + shellQuote(run.string()) + "\n" +
                   shellQuote(self.string()) + " --measure " + shellQuote(result.string()) + " -- " +
                   shellQuote(zarn.string()) + " a1\n"
                   "printf '\\033]2;done\\033\\\\'\n"
                   "exec sleep 600\n");
  TmuxServer server(work);
  server.start("sh " + shellQuote(script.string()));
  if (std::system(server.tmux("pipe-pane -o -t bench " + shellQuote("cat >> " + shellQuote(raw.string()))).c_str()) != 0)
    die("tmux pipe-pane failed");
  writeAll(go, "");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  auto waitFor = [&](auto done) {
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) die("ZARN in tmux did not finish");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  waitFor([&] { return capture(server.tmux("display -p -t bench '#{pane_title}'")) == "done\n"; });
  waitFor([&] {
    const std::string bytes = readAll(raw);
    return bytes.size() >= kDoneTitle.size() && bytes.ends_with(kDoneTitle);
  });
  const std::string screen = capture(server.tmux("capture-pane -p -t bench"));
  if (screen.find("Finished - " + std::to_string(marked) + " messages set to received.") == std::string::npos)
    die("the closing line is not on the screen:\n" + screen);
  server.stop();

  terminalBytes = static_cast<long>(fs::file_size(raw) - kDoneTitle.size());
  return readMeasurement(result);
}

// ---- the table ----

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string machine() {
  std::string model = "unknown CPU";
  std::istringstream cpuinfo(readAll("/proc/cpuinfo"));
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  return std::to_string(std::thread::hardware_concurrency()) + " CPUs (nproc), " + model;
}

void compareResults(const fs::path& a, const fs::path& b, const std::string& scenario) {
  for (const char* name : {"MSGHDR.BBS", "ZARN.IDX"})
    if (readAll(a / name) != readAll(b / name)) die(scenario + ": ZARN and io_limit leave different " + name);
}

/// Every written page on the disk, and with `cold` no file's pages in memory.
void settle(bool cold) {
  ::sync();
  if (!cold) return;
  std::ofstream drop("/proc/sys/vm/drop_caches");
  drop << "3\n";
  drop.flush();
  if (!drop) die("cannot drop the page cache (--cold needs root)");
}

std::string loadAverage() {
  std::string text = readAll("/proc/loadavg");
  std::istringstream fields(text);
  std::string one, five, fifteen;
  fields >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--measure") return measureMode(argc, argv);

  int rounds = 11;
  double share = 0.5;
  int users = 6000;
  std::string seed = "1";
  fs::path work = fs::temp_directory_path() / ("zarn-bench-" + std::to_string(getpid()));
  bool keep = false, withTmux = false, cold = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value for " + std::string(arg));
      return argv[++i];
    };
    if (arg == "--rounds") rounds = std::max(1, std::atoi(value().c_str()));
    else if (arg == "--share") share = std::atof(value().c_str());
    else if (arg == "--users") users = std::max(1, std::atoi(value().c_str()));
    else if (arg == "--seed") seed = value();
    else if (arg == "--work") work = value();
    else if (arg == "--keep") keep = true;
    else if (arg == "--tmux") withTmux = true;
    else if (arg == "--cold") cold = true;
    else die("usage: run_bench [--rounds N] [--share S] [--users N] [--seed N] [--work DIR] [--keep] [--tmux] [--cold]");
  }
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path zarn = ZARN_BENCH_ZARN, limit = ZARN_BENCH_LIMIT, floor = ZARN_BENCH_FLOOR,
                 generator = ZARN_BENCH_GENERATOR;

  const std::string sharePercent = fixed(share * 100, 0) + " %";
  std::vector<Scenario> scenarios = {
      {"one", "full pass, 1 flagged user, " + sharePercent + " marked", 1, share, false},
      {"all", "full pass, 5,000 flagged users, " + sharePercent + " marked", 5000, share, false},
      {"nightly", "nightly: resume near the end, 100 new messages, 46 marked", 5000, 0.0, false, 100, 46},
  };
  if (cold) scenarios.resize(1);  // the full pass with every read from the disk
  if (withTmux) scenarios.push_back({"tmux", "tmux 80x25, 5,000 flagged users, every message marked", 5000, 1.0, true});

  fs::create_directories(work);
  std::map<std::string, std::map<std::string, long>> info;
  for (const Scenario& s : scenarios) {
    const fs::path master = work / s.key / "master";
    std::string command = shellQuote(generator.string()) + " " + shellQuote(master.string()) + " --users " +
                          std::to_string(users) + " --flagged " + std::to_string(s.flagged) + " --share " +
                          fixed(s.share, 6) + " --seed " + seed;
    if (s.fresh > 0) command += " --new " + std::to_string(s.fresh) + " --new-marks " + std::to_string(s.freshMarks);
    if (std::system((command + " >&2").c_str()) != 0) die("the generator failed");
    info[s.key] = boardInfo(master);
  }

  const std::string loadBefore = loadAverage();
  std::map<std::string, Samples> samples;
  std::vector<double> flaggedCost;  // per round: ZARN with 5,000 flagged / ZARN with 1
  for (int round = 0; round < rounds; ++round) {
    std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
    for (const Scenario& s : scenarios) {
      const fs::path dir = work / s.key, master = dir / "master";
      Samples& out = samples[s.key];
      Measurement z, f, l;
      auto runZarn = [&] {
        freshCopy(master, dir / "zarn");
        settle(cold);
        if (s.inTmux) z = runInTmux(self, zarn, dir / "zarn", dir, info[s.key]["marked"], out.terminalBytes);
        else z = runDetached(self, {zarn.string(), "a1"}, dir / "zarn", dir / "result");
      };
      auto runFloor = [&] {
        freshCopy(master, dir / "floor");
        settle(cold);
        f = runDetached(self, {floor.string()}, dir / "floor", dir / "result");
      };
      auto runLimit = [&] {
        freshCopy(master, dir / "limit");
        settle(cold);
        l = runDetached(self, {limit.string()}, dir / "limit", dir / "result");
      };
      // Interleaved, the order turning: whatever load comes and goes falls on all three.
      const std::function<void()> order[3] = {runZarn, runFloor, runLimit};
      for (int k = 0; k < 3; ++k) order[(round + k) % 3]();
      if (z.status != 0 || f.status != 0 || l.status != 0)
        die(s.key + ": exit status " + std::to_string(z.status) + " / " + std::to_string(f.status) + " / " +
            std::to_string(l.status));
      compareResults(dir / "zarn", dir / "floor", s.key + " (floor)");
      compareResults(dir / "zarn", dir / "limit", s.key + " (limit)");
      out.zarn.push_back(z.milliseconds);
      out.floor.push_back(f.milliseconds);
      out.limit.push_back(l.milliseconds);
      out.ratio.push_back(z.milliseconds / f.milliseconds);
      out.ratioLimit.push_back(z.milliseconds / l.milliseconds);
      out.peakRssKb = std::max(out.peakRssKb, z.maxRssKb);
    }
    if (samples.count("all") != 0) flaggedCost.push_back(samples["all"].zarn.back() / samples["one"].zarn.back());
  }
  const std::string loadAfter = loadAverage();

  // ---- report ----
  char date[64];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M %Z", std::localtime(&now));
  std::printf("Machine: %s. Date: %s. Rounds: %d (medians; ratio = median of the per-round ratios). "
              "Load average (1, 5, 15 min) before: %s, after: %s.%s\n\n",
              machine().c_str(), date, rounds, loadBefore.c_str(), loadAfter.c_str(),
              cold ? " Page cache dropped before every run." : "");
  std::printf("| Scenario | marked | ZARN median (ms) | floor median (ms) | record-at-a-time median (ms) | ZARN / floor | ZARN / record-at-a-time | peak memory |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const Scenario& s : scenarios) {
    const Samples& out = samples[s.key];
    std::printf("| %s | %ld | %s | %s | %s | %s | %s | %s MB |\n", s.title.c_str(), info[s.key]["marked"],
                fixed(median(out.zarn), 1).c_str(), fixed(median(out.floor), 1).c_str(),
                fixed(median(out.limit), 1).c_str(), fixed(median(out.ratio), 3).c_str(),
                fixed(median(out.ratioLimit), 3).c_str(), fixed(static_cast<double>(out.peakRssKb) / 1024.0, 1).c_str());
  }
  auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  std::printf("\nTargets:\n");
  for (const Scenario& s : scenarios) {
    if (s.inTmux) continue;
    const double bound = s.fresh > 0 ? 1.5 : 1.25;
    const double ratio = median(samples[s.key].ratio);
    std::printf("- %s: ZARN / floor %s <= %.2f: %s\n", s.key.c_str(), fixed(ratio, 3).c_str(), bound, verdict(ratio <= bound));
  }
  if (!flaggedCost.empty()) {
    const double flaggedRatio = median(flaggedCost);
    std::printf("- 5,000 flagged / 1 flagged (ZARN, median of the per-round ratios) %s <= 1.10: %s\n",
                fixed(flaggedRatio, 3).c_str(), verdict(flaggedRatio <= 1.10));
  }
  long peak = 0;
  for (const auto& [key, out] : samples) peak = std::max(peak, out.peakRssKb);
  std::printf("- peak memory %s MB <= 4 MB: %s\n", fixed(static_cast<double>(peak) / 1024.0, 1).c_str(), verdict(peak <= 4 * 1024));
  if (withTmux) {
    long blanks = 0;
    const long chars = screenCharacters(info["tmux"]["flagged"], info["tmux"]["marked"], 1, blanks);
    std::printf("- tmux: %ld bytes to the terminal for %ld characters, %s bytes per character (<= 1.5: %s)\n",
                samples["tmux"].terminalBytes, chars,
                fixed(static_cast<double>(samples["tmux"].terminalBytes) / static_cast<double>(chars), 3).c_str(),
                verdict(static_cast<double>(samples["tmux"].terminalBytes) <= 1.5 * static_cast<double>(chars)));
  }

  if (!keep) fs::remove_all(work);
  return 0;
}
