// Windows has no signals to catch: a console's Ctrl+C and close are the
// console display's business (break_handover).
#include <unistd.h>
#include <windows.h>

#include "base/signals.h"

namespace zarn::signals {

void setJobControl(JobControl&) noexcept {}

void dropJobControl(const JobControl&) noexcept {}

Caught::Caught() = default;

Caught::~Caught() = default;

void detail::act() {}

bool ending() noexcept { return false; }

void endProcess(int number) noexcept { _exit(128 + number); }  // never reached: nothing is caught

Waited sleepFor(std::chrono::milliseconds pause) {
  if (pause.count() > 0) Sleep(static_cast<DWORD>(pause.count()));
  return Waited::TimedOut;
}

}  // namespace zarn::signals
