// Random boards for whole-run comparisons between builds: a seed gives one
// board (users, message base, ZARN.DAT, ZARN.IDX, sometimes a missing file)
// and the command line to run it with. The same seed gives the same board on
// every platform: only std::mt19937's fixed sequence is used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/board_fixture.h"

namespace zarn::testing {

struct RandomBoard {
  TestBoard board;
  std::vector<std::string> missing;  // board files removed after writing
  std::string commandLine;           // the text after the program name
};

RandomBoard randomBoard(std::uint32_t seed);

/// Writes the board into dir (which must exist) and removes its missing files.
void writeRandomBoard(const std::string& dir, const RandomBoard& board);

}  // namespace zarn::testing
