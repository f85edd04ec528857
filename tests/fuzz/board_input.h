// The whole-run fuzz target's input: one command line and the six board files
// in one byte string, so that libFuzzer can mutate a whole board.
//
//   <command-line text> LF <USERS.BBS> SEP <MSGHDR.BBS> SEP <MSGIDX.BBS> SEP
//   <MSGINFO.BBS> SEP <ZARN.DAT> SEP <ZARN.IDX>
//
// SEP is kSeparator. A section that is exactly kMissing stands for a file that
// does not exist, and so does every section after the last one present. The
// last section takes the rest of the input, separators included.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::fuzz {

inline constexpr std::array<const char*, 6> kBoardFiles = {"USERS.BBS",   "MSGHDR.BBS", "MSGIDX.BBS",
                                                           "MSGINFO.BBS", "ZARN.DAT",   "ZARN.IDX"};
enum BoardFile { Users, Headers, Index, Info, Areas, Progress };

inline constexpr std::string_view kSeparator = "\n@@\n";
inline constexpr std::string_view kMissing = "~";

struct BoardInput {
  std::string commandLine;                               // the text after the program name
  std::array<std::optional<std::string>, 6> files;       // in kBoardFiles order; empty = missing
};

BoardInput splitBoardInput(std::string_view bytes);
/// The inverse of splitBoardInput, for boards whose files hold neither the
/// separator nor consist of kMissing alone, and a command line without LF.
std::string joinBoardInput(const BoardInput& board);

}  // namespace zarn::fuzz
