#include "driver/process_start.h"

namespace zarn {

// Windows hands a console program its standard handles and has no
// file-size signal: nothing to set up.
bool prepareProcess() noexcept { return true; }

}  // namespace zarn
