// Whether a folder's user file and Hudson message base agree with each other
// the way a message reader needs them to: the board files' consistency check.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zarn::testing {

/// What disagrees, one line each (at most 20, then how many more); empty
/// when USERS.BBS, LASTREAD.BBS, MSGHDR.BBS, MSGIDX.BBS, MSGTOIDX.BBS,
/// MSGTXT.BBS and MSGINFO.BBS all agree.
std::vector<std::string> messageBaseProblems(const std::filesystem::path& dir);

}  // namespace zarn::testing
