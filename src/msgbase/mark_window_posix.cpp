/*
 * Puts the caller's earlier signal mask back instead of unblocking, so a nested window on the same
 * thread leaves the outer one in force.
 */
#include "msgbase/mark_window.h"

#include <pthread.h>

#include <initializer_list>

namespace zarn {

MarkWindow::MarkWindow() noexcept {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signal);
  blocked_ = pthread_sigmask(SIG_BLOCK, &held, &saved_) == 0;
}

MarkWindow::~MarkWindow() {
  if (blocked_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace zarn
