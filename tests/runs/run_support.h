// Whole runs of the built zarn binary in a board directory: in a tmux pane
// (screen, colours, cursor, raw bytes), or with no terminal at all, plain or
// under fiu-run; and byte snapshots of the board directory around a run.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/board_fixture.h"
#include "support/required_tool.h"
#include "support/tmux_session.h"

namespace zarn::testing {

inline constexpr int kPaneWidth = 80;
inline constexpr int kPaneHeight = 25;

/// The everyday board: five users, three of them with flag A1, ZARN.IDX at
/// 345, highest message 400, boards 1, 2 and 7 listed. A run with a1 marks
/// kTypicalMarked and saves kTypicalSaved.
TestBoard typicalBoard();
inline const std::vector<int> kTypicalMarked = {3, 4, 8};  // the headers of 345, 350 and 400
inline constexpr std::string_view kTypicalSaved = "\x20\x34\x30\x30\x20\x0D\x0A";  // 400

/// Every file of a directory by name, with its bytes ("(folder)" for a folder).
using DirectorySnapshot = std::map<std::string, std::string>;
DirectorySnapshot snapshot(const std::filesystem::path& dir);

/// What a run in the pane left behind.
struct TerminalRun {
  bool ended = false;
  int status = -1;
  std::vector<std::string> rows;  // 25 rows, trailing blanks removed
  std::vector<std::vector<CapturedCell>> cells;
  PaneCursor cursor;
  std::string raw;
  std::string err;  // standard error, a file here
};

/// Runs `zarn <args...>` in `dir` in a fresh 80x25 pane filled with
/// TmuxSession::fillerRow, with the cursor placed at row and column (from 1)
/// first; zarn's standard output goes to `stdoutFile` when that is not empty.
TerminalRun runInTerminal(const std::filesystem::path& dir, const std::vector<std::string>& args, int row,
                          int column, const std::string& stdoutFile = "");

/// Runs `zarn <args...>` in `dir` in a session of its own with stdin, stdout and
/// stderr on /dev/null, so there is no controlling terminal; the exit status,
/// or -1 when it did not exit normally within 30 s (allowForWrapper scales it).
int runWithoutTerminal(const std::filesystem::path& dir, const std::vector<std::string>& args);

/// What a run without a terminal wrote.
struct DetachedRun {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

/// Runs `<before...> zarn <args...>` in `dir` in a session of its own, stdin
/// on /dev/null, stdout and stderr captured (`before`: env, setpriv, ...);
/// without zarn, `<before...> <args...>`.
DetachedRun runCapturing(const std::filesystem::path& dir, const std::vector<std::string>& args,
                         const std::vector<std::string>& before = {}, bool withZarn = true);

/// Runs zarn <args...> in `dir` with no terminal, standard output on the
/// descriptor `outFd`, standard error into `errorFile`; the exit status.
int runWithStandardOutput(const std::filesystem::path& dir, const std::vector<std::string>& args, int outFd,
                          const std::string& errorFile);

/// The lines of a plain-text copy, each ended by LF (a failure if the last is not).
std::vector<std::string> copyLines(const std::string& copy);
/// The copy holds printable characters and LF only: no escapes, colours or bells.
void expectPlainText(const std::string& text);
/// The copy is the banner line, an empty line and `fromLine3`, plain text.
void expectBannerCopy(const std::string& copy, const std::vector<std::string>& fromLine3);

/// A pane's raw output with each CR LF back to the LF it was written as (the
/// tty turns every LF into CR LF).
std::string withoutTtyCarriageReturns(std::string raw);

/// The same under `fiu-run -x -c <command>...` (no control pipes).
int runUnderFiu(const std::filesystem::path& dir, const std::vector<std::string>& fiuCommands,
                const std::vector<std::string>& args);
bool fiuAvailable();
/// The same with the fault tests' shim in front of libfiu, which aims a
/// failure at one call: ZARN_FAULT="<point> <file pattern> <nth> <errno>".
int runWithFault(const std::filesystem::path& dir, const std::string& fault, const std::vector<std::string>& args);

/// MSGHDR.BBS bytes with bit 10h of byte 24 set in the given records.
std::string withReceivedBits(std::string headers, const std::vector<int>& records);

/// Filler row n as the pane showed it before the run (trailing blanks removed).
std::string fillerRow(int row);

/// A row of marked message numbers in 14-column print zones, as the screen
/// shows it (trailing blanks removed).
std::string zoneRow(const std::vector<int>& numbers);

/// The run ended, and the screen shows the banner alone on line 1, line 2
/// empty, `fromLine3` on lines 3 on and nothing below them.
void expectBannerScreen(const TerminalRun& run, const std::vector<std::string>& fromLine3);

/// The terminal's cursor after the run, line and column from 1, visible again.
void expectCursorAt(const TerminalRun& run, int line, int column);

/// The usage text, from line 3 on.
inline const std::vector<std::string> kUsageLines = {
    "No command line specified.",
    "",
    "Command format: ZARN flag",
    "  where flag is something like a1 or b5",
    "",
    "If a person in the user file has the flag set then in all areas listed",
    "in ZARN.DAT messages to him will be set to received. This is so calling",
    "sysops etc do not get heaps of messages.",
    "",
};

/// The screen of a1 on typicalBoard() from line 3 on.
inline const std::vector<std::string> kTypicalFromLine3 = {
    "Reading in user names... 3 people have A1 set",
    "Searching for last message processed....  345",
    "Setting received bits...",
    " 345           350           400",
    "Finished - 3 messages set to received.",
};

}  // namespace zarn::testing
