// The signals that end a run of ZARN by default, and the stops; both are
// caught (base/signals.h) with SIGCONT.
#pragma once

#include <csignal>

namespace zarn {

inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGXCPU};
inline constexpr int kStoppingSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

}  // namespace zarn
