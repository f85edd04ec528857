// What the process sets up before the console and the run exist.
#pragma once

namespace zarn {

/// Makes the process safe to run a board in: on POSIX, closed standard
/// descriptors opened on /dev/null (so that no board file takes one's
/// number), a file-size limit turned into a failed write (SIGXFSZ ignored,
/// so it ends in the error trap) and a closed pipe on standard output into a
/// failed write (SIGPIPE ignored). False when a descriptor stays closed: the
/// run must not go on.
bool prepareProcess() noexcept;

}  // namespace zarn
