// The signals that end a run of ZARN by default and that its signal layer
// catches: the terminal is given back on them, and the temporary for
// ZARN.IDX is removed. SIGALRM is the
// display's own send timer; SIGPIPE is ignored by the whole process (a failed
// write says the output is gone).
#pragma once

#include <csignal>

namespace zarn {

inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGXCPU};
/// The stops, caught while ZARN has the terminal, to give it back first.
inline constexpr int kStoppingSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

}  // namespace zarn
