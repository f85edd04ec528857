// Test support: the screen model that console_script dumps after its
// sequence, and the check that a tmux pane shows it.
#pragma once

#include <string>
#include <vector>

#include "support/tmux_session.h"

namespace zarn::testing {

struct ModelDump {
  struct Line {
    int origin = 0;          // line whose terminal content the unwritten cells still show
    bool text = false;       // shows text the program wrote
    std::string chars;
    std::vector<int> attributes;
    std::string written;     // '1' for cells the program wrote or cleared
  };
  int width = 0;
  int cursorLine = 0;
  int cursorColumn = 0;
  bool cleared = false;     // the screen was cleared: the window moved to the top, all else blank
  int shiftedBeforeClear = 0;  // text-area scrolls before that, which moved the rows above too
  std::vector<Line> lines;  // 25
};

ModelDump readDump(const std::string& path);

/// The pane must show the model through the window (model line l on row
/// l + offset, or from the top once the model was cleared), and elsewhere
/// the filler (moved up by the scrolls before a clear) or, after a clear,
/// blanks: text, colours of written cells, and the cursor, visible, at the
/// model's cursor, or at column 1 of the row below the program's last line
/// when the model's cursor is on or above it (the pane scrolled up when that
/// line is its last row).
void expectScreenShowsModel(const TmuxSession& session, const ModelDump& model, int offset);

}  // namespace zarn::testing
