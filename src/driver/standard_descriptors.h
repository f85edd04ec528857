// Descriptors 0, 1 and 2 found closed at start-up are opened on /dev/null,
// so that no board file takes a standard descriptor's number.
#pragma once

namespace zarn {

/// Opens each closed descriptor of 0, 1 and 2 on /dev/null. False when one
/// stays closed (no /dev/null to be had): the run must not go on then.
bool openClosedStandardDescriptors() noexcept;

}  // namespace zarn
