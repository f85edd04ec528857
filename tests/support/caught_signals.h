// Test support: the signals a run must catch, as the tests expect them: the
// ones that end a process by default, and the stops.
#pragma once

#include <csignal>

namespace zarn {

inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGXCPU};
inline constexpr int kStoppingSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

}  // namespace zarn
