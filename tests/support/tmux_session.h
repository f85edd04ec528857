// TmuxSession: one command run in a pane of a private tmux server, for
// end-to-end tests and benchmarks of full-screen output. The pane is made
// with its final size, its rows are filled with a known filler text and the
// cursor is placed before the command starts; afterwards the screen, the
// colours, the cursor and the raw bytes the pane received can be read.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zarn::testing {

/// What the pane runs, and how its screen looks when the command starts.
struct PaneRun {
  std::vector<std::string> argv;       ///< program and arguments
  std::filesystem::path directory;     ///< working directory; empty: the session's own directory
  std::string stdoutFile;              ///< the command's standard output goes there when not empty
  int startRow = 1;                    ///< cursor position when the command starts, from 1
  int startColumn = 1;
  bool filler = true;                  ///< every row shows fillerRow() before the command starts
  /// Written to the pane (after the filler, if any) before the command
  /// starts, as earlier output; the cursor must end at startRow, startColumn.
  std::string earlierOutput;
  int history = 0;                     ///< lines the pane keeps in its scrollback (history-limit)
  std::string afterCommand;            ///< shell text run after the command ends
  std::chrono::seconds timeout{60};
  /// The pane's shell is an interactive bash with job control (prompt "$ "),
  /// and the command is typed at its prompt; the shell's job messages show.
  bool interactive = false;
  /// Keys typed at the pane before the command starts (tmux send-keys -l).
  std::string keysAhead;
};

/// The pane's cursor: 0-based, as tmux reports it.
struct PaneCursor {
  int x = -1;
  int y = -1;
  bool visible = false;
};

/// One cell of `capture-pane -e`: ANSI colour numbers 0..15 (8..15 from the
/// bright 90..97 / 100..107 forms), -1 for the default colour.
struct CapturedCell {
  char character = ' ';
  int foreground = -1;
  int background = -1;
  bool bold = false;
  bool blink = false;
};

class TmuxSession {
 public:
  /// Whether a tmux binary can be run at all.
  static bool available();

  TmuxSession(int width, int height);
  ~TmuxSession();  // kills this session's server only and removes its socket
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  /// Starts the server, runs the command to its end (one run per session).
  /// False when it did not end within the run's timeout.
  bool run(const PaneRun& run);
  /// The first half of run(): returns once the command has been started.
  bool start(const PaneRun& run);
  /// The second half: waits until the command and the pane's shell are done
  /// (interactive: until the prompt is back, then asks the shell for the status).
  bool waitForEnd();

  /// Keys for the pane, in tmux's send-keys names ("C-z", "Enter").
  void sendKeys(const std::vector<std::string>& keys) const;
  /// Types text at the pane's interactive shell and presses Enter.
  void typeLine(const std::string& text) const;
  /// Waits until some row of the pane contains text; false after timeout.
  bool waitForText(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  /// Waits until the interactive shell shows its prompt "$ " with the visible cursor behind it.
  bool waitForPrompt(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  /// The tmux server's process id, to stop it (output then blocks) and continue it.
  int serverPid() const;

  /// The command's exit status as the shell saw it (128 + n for signal n).
  int exitStatus() const;
  /// capture-pane -p, split into rows padded with blanks to the pane's width.
  std::vector<std::string> screenRows() const;
  /// The scrollback, oldest line first (capture-pane -p -J), wrapped lines joined.
  std::vector<std::string> history() const;
  /// The scrollback and the visible rows, wrapped lines joined.
  std::vector<std::string> allLines() const;
  /// capture-pane -p -e, parsed into cells.
  std::vector<std::vector<CapturedCell>> screenCells() const;
  PaneCursor cursor() const;
  /// The bytes the pane received from the command's start up to (without) the end marker.
  std::string rawOutput() const;
  /// What the command and the pane's shell wrote to standard error.
  std::string errorOutput() const;
  /// How long the command ran, measured from the start signal to the end marker.
  std::chrono::steady_clock::duration elapsed() const { return elapsed_; }

  /// The session's own directory, removed with the session.
  const std::filesystem::path& directory() const { return directory_; }
  int width() const { return width_; }
  int height() const { return height_; }

  /// The text of a row before the command starts: its number, then letters.
  static std::string fillerRow(int row, int width);

 private:
  std::string tmux(const std::vector<std::string>& args, int* status = nullptr) const;

  int width_;
  int height_;
  std::string name_;
  std::filesystem::path directory_;
  std::filesystem::path socket_;
  bool started_ = false;
  mutable int serverPid_ = 0;  // once asked for: a test may stop the server
  bool interactive_ = false;
  std::chrono::steady_clock::time_point begin_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::steady_clock::duration elapsed_{};
};

/// BEL bytes in raw terminal output, leaving out the BELs that end an OSC or DCS string.
int countBells(const std::string& raw);

/// PC colour number of a captured cell's foreground (default taken as light
/// grey, bold as bright) and background (default taken as black).
int pcForeground(const CapturedCell& cell);
int pcBackground(const CapturedCell& cell);

}  // namespace zarn::testing
