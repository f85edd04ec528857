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

/// A cursor-position report, ESC [ row ; column R (row and column decimal,
/// 1 to 9999), somewhere in input among keys typed around it.
struct CursorReply {
  enum class Status {
    Complete,    ///< a whole report: row, column, position and length are set
    Incomplete,  ///< input ends in the start of a report, at position; more must come
    NotAReply,   ///< no report begins in input
  };
  Status status = Status::NotAReply;
  int row = 0;
  int column = 0;
  std::size_t position = 0;  ///< where it starts in input
  std::size_t length = 0;
};

/// The first complete report in input, else the start of a report that
/// input ends in, else NotAReply. Pure; defined for any bytes.
CursorReply findCursorReply(std::string_view input) noexcept;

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

/// The display of the controlling terminal, or null where openDisplay shows the copy alone.
std::unique_ptr<TerminalDisplay> openTerminalDisplay();

}  // namespace zarn
