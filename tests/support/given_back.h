// The check that a run gave the terminal back: after it, the shell's lines
// scroll the whole pane (scroll region reset) and a long line wraps
// (auto-wrap on), and the cursor is shown where that output left it.
#pragma once

#include "support/tmux_session.h"

namespace zarn::testing {

/// The pane's afterCommand whose output expectTerminalGivenBack reads.
inline constexpr const char* kGivenBackProbe = "seq 1 30; printf '%0100d' 0";

/// Checks the 80x25 pane after kGivenBackProbe ran below the run.
void expectTerminalGivenBack(const TmuxSession& session);

}  // namespace zarn::testing
