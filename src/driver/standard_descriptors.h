// Standard descriptors at start-up. A program started with descriptor 0, 1
// or 2 closed (some schedulers do that) would hand that number to the next
// file it opens: MSGHDR.BBS could become standard output, and any stray
// write there would land in the message base. So every one of the three that
// is closed is opened on /dev/null before anything else happens.
#pragma once

namespace zarn {

/// Opens each closed descriptor of 0, 1 and 2 on /dev/null. False when one
/// stays closed (no /dev/null to be had): the run must not go on then.
bool openClosedStandardDescriptors() noexcept;

}  // namespace zarn
