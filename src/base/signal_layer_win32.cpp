// Windows has no signals to catch: a console's Ctrl+C and close are the
// console display's business (break_handover).
#include "base/signal_layer.h"

namespace zarn::signalLayer {

EndingSignalsCaught::EndingSignalsCaught() = default;

EndingSignalsCaught::~EndingSignalsCaught() = default;

}  // namespace zarn::signalLayer
