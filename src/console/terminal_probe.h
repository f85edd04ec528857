// The start-up probe of the controlling terminal (size, cursor, UTF-8), and
// the reader of a cursor answer that comes late.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "console/terminal_write.h"

namespace zarn {

class TerminalDisplay;

/// A cursor-position report, ESC [ row ; column R, at the start of some
/// bytes; row and column are decimal, 1 to 9999.
struct CursorReply {
  enum class Status {
    Complete,    ///< a whole report: row, column and length are set
    Incomplete,  ///< the bytes are the start of a report; more must come
    NotAReply,   ///< the bytes do not start a report
  };
  Status status = Status::NotAReply;
  int row = 0;
  int column = 0;
  std::size_t length = 0;
};

/// Reads a report from the start of bytes. Pure; defined for any bytes.
CursorReply parseCursorReply(std::string_view bytes) noexcept;

/// A report somewhere in input (keys typed around it included).
struct FoundReply {
  CursorReply reply;          ///< Complete, or Incomplete when input ends in the start of one
  std::size_t position = 0;   ///< where it starts in input
};
/// The first complete report in input, else the start of a report that
/// input ends in, else NotAReply.
FoundReply findCursorReply(std::string_view input) noexcept;

/// An answer still due when the start-up stopped waiting. The terminal's
/// echo stays off meanwhile, so that the answer does not show.
struct LateReply {
  bool due = false;
  Deadline deadline;       ///< later than this it is given up
  std::string received;    ///< input read while waiting for it
};

/// At the end of the run: reads the late answer off, waiting no later than
/// its deadline, and gives every other byte read back to the terminal's input.
void readOffLateReply(int fd, LateReply& late);

/// The display of the controlling terminal, or null when the process has
/// none, runs in the background of it, or the terminal is too small for the
/// screen (kFewestRows, kFewestColumns).
std::unique_ptr<TerminalDisplay> openTerminalDisplay();

}  // namespace zarn
