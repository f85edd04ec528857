// Fuzz target: a whole run of ZARN over a fuzzed board (board_input.h) in a
// scratch directory, with a console that shows nothing and does not wait for
// the beep. A crash, a hang, a sanitizer report or a broken promise below is
// a finding (abort):
// - MSGHDR.BBS differs from before only in bit 10h of byte 24 of a record; it
//   may grow only by completing a partial last record with zero bytes;
// - USERS.BBS, MSGIDX.BBS, MSGINFO.BBS and ZARN.DAT keep their bytes; a
//   missing one stays missing or is created empty, and none is created when
//   ZARN.DAT is missing; MSGINFO.BBS is not created when ZARN.IDX is missing;
// - ZARN.IDX is never created; it keeps its bytes or holds one printed number
//   and CR LF, and keeps them after the error trap;
// - nothing else is left in the directory; the exit status is 0 or 1, or 2
//   for a refused command line, which leaves MSGHDR.BBS as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "base/upper_case.h"
#include "board_input.h"
#include "console/console.h"
#include "console/display.h"
#include "driver/command_line.h"
#include "driver/run_driver.h"
#include "support/command_line_of.h"
#include "scratch_dir.h"
#include "support/null_display.h"
#include "support/temp_dir.h"

namespace {

using zarn::fuzz::BoardFile;
using zarn::fuzz::kBoardFiles;

constexpr std::size_t kHeaderLength = 187;
constexpr std::size_t kAttributeOffset = 24;
constexpr unsigned char kReceivedBit = 0x10;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_whole_run: %s\n", what.c_str());
  std::abort();
}

std::optional<std::string> contents(const zarn::fuzz::ScratchDir& dir, const char* name) {
  try {
    return zarn::testing::readFile(dir.file(name));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool mayDifferAt(std::size_t offset, unsigned char before, unsigned char after) {
  return offset % kHeaderLength == kAttributeOffset && after == (before | kReceivedBit);
}

void checkHeaders(const std::optional<std::string>& before, const std::string& after) {
  const std::string old = before.value_or("");
  std::size_t allowed = old.size();
  if (allowed % kHeaderLength != 0) allowed += kHeaderLength - allowed % kHeaderLength;
  if (after.size() != old.size() && after.size() != allowed) fail("MSGHDR.BBS changed its size");
  for (std::size_t i = 0; i < after.size(); ++i) {
    const auto was = static_cast<unsigned char>(i < old.size() ? old[i] : '\0');
    const auto now = static_cast<unsigned char>(after[i]);
    if (now != was && !mayDifferAt(i, was, now)) fail("MSGHDR.BBS changed at byte " + std::to_string(i));
  }
}

bool isPrintedNumberLine(const std::string& text) {
  static const std::regex form("[ -](0|[1-9][0-9]{0,4}) \r\n");
  if (!std::regex_match(text, form)) return false;
  const long value = std::stol(text.substr(1)) * (text[0] == '-' ? -1 : 1);
  return value >= -32768 && value <= 32767;
}

/// 0 or 1 for a flag or no argument; 2, or 1 when a board file fails first,
/// for a refused command line.
void checkStatus(const zarn::fuzz::BoardInput& input, int status) {
  const std::string argument = zarn::argumentText(input.commandLine);
  const bool refused = !argument.empty() && !zarn::isValidFlag(zarn::upperCase(argument));
  if (status != (refused ? 2 : 0) && status != 1) fail("exit status " + std::to_string(status));
}

void checkBoard(const zarn::fuzz::ScratchDir& dir, const zarn::fuzz::BoardInput& input, int status) {
  checkStatus(input, status);
  const bool areasMissing = !input.files[BoardFile::Areas];
  const bool progressMissing = !input.files[BoardFile::Progress];

  for (std::size_t k = 0; k < kBoardFiles.size(); ++k) {
    const auto& before = input.files[k];
    const auto after = contents(dir, kBoardFiles[k]);
    const std::string name = kBoardFiles[k];
    if (!before) {
      if (!after) continue;
      if (k == BoardFile::Progress) fail("ZARN.IDX was created");
      if (areasMissing) fail(name + " was created without ZARN.DAT");
      if (progressMissing && k == BoardFile::Info) fail("MSGINFO.BBS was created without ZARN.IDX");
    }
    if (!after) fail(name + " disappeared");
    if (k == BoardFile::Headers) {
      if (status == 2 && *after != before.value_or("")) fail("MSGHDR.BBS changed by a refused command line");
      checkHeaders(before, *after);
    } else if (k == BoardFile::Progress) {
      if (*after != *before && (status != 0 || !isPrintedNumberLine(*after))) fail("ZARN.IDX holds a bad line");
    } else if (*after != before.value_or("")) {
      fail(name + " changed");
    }
  }

  for (const std::string& name : dir.names()) {
    bool known = false;
    for (const char* board : kBoardFiles) known = known || name == board;
    if (!known) fail("left behind: " + name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const zarn::fuzz::ScratchDir dir;
  const auto input = zarn::fuzz::splitBoardInput(std::string_view(reinterpret_cast<const char*>(data), size));
  dir.empty();
  for (std::size_t k = 0; k < kBoardFiles.size(); ++k)
    if (input.files[k]) zarn::testing::writeFile(dir.file(kBoardFiles[k]), *input.files[k]);

  int status = 0;
  {
    const zarn::testing::ScopedChdir inBoard(dir.path());
    // The tone is never heard here, so nothing waits for it.
    zarn::Console console(std::make_unique<zarn::NullDisplay>(), [](auto) {});
    zarn::RunDriver driver(console, zarn::systemFileSystem());
    status = driver.run(zarn::commandLineOf(input.commandLine));
  }
  checkBoard(dir, input, status);
  return 0;
}
