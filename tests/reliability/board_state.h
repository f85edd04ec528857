// Reliability tests: a board directory held in memory (every file's bytes),
// to set up the same start state again and again and to compare what a run
// left with what it may change: bit 10h of byte 24 of headers, and ZARN.IDX.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zarn::testing {

/// File name -> bytes, for every entry of one directory (subdirectories and
/// links are noted by a marker instead of bytes).
using DirectoryState = std::map<std::string, std::string>;

DirectoryState readDirectoryState(const std::filesystem::path& dir);
/// Empties dir and writes the state's files into it.
void writeDirectoryState(const std::filesystem::path& dir, const DirectoryState& state);

/// Every change from before to after other than ZARN.IDX and headers whose
/// byte 24 gained bit 10h, one per line; empty when there is none.
std::string forbiddenChanges(const DirectoryState& before, const DirectoryState& after);

/// Record numbers (from 1) of the MSGHDR.BBS headers whose bit 10h is set in
/// after but not in before.
std::vector<int> newlyMarked(const DirectoryState& before, const DirectoryState& after);

/// Names in after that before does not have.
std::vector<std::string> addedNames(const DirectoryState& before, const DirectoryState& after);

}  // namespace zarn::testing
