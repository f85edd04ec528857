// The signals that end a run of ZARN by default and that it catches: the
// terminal code gives the terminal back on them, and the temporary for
// ZARN.IDX is removed. One list, so that the two never differ. SIGALRM is the
// display's own send timer; SIGPIPE is ignored by the whole process (a failed
// write says the output is gone).
#pragma once

#include <csignal>

namespace zarn {

inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGXCPU};

}  // namespace zarn
