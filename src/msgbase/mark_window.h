// MarkWindow: the scope from a header byte's fresh read to its write. A
// change another program makes to that byte inside it is lost (ZARN takes no
// lock on the message base), so nothing may lengthen it: while it lasts the
// signals that stop or end a run are blocked outright, with or without a
// terminal's handlers, and act as it ends. SIGSTOP cannot be blocked.
#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

namespace zarn {

class MarkWindow {
 public:
  MarkWindow() noexcept;
  ~MarkWindow();
  MarkWindow(const MarkWindow&) = delete;
  MarkWindow& operator=(const MarkWindow&) = delete;

 private:
#ifndef _WIN32
  sigset_t saved_{};  // the mask it replaced
  bool blocked_ = false;
#endif
};

}  // namespace zarn
