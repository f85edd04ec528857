// Runs ZARN in-process on each board directory named on standard input, one
// "DIR<TAB>COMMAND LINE" per line, and writes for each a digest of what the
// run showed: the exit status, every change the console reported to its
// display in order, the final screen with its attributes and the cursor.
// Built for every Linux target, so that one build's digests can be compared
// with another's byte for byte; the board files are compared beside it.
//   whole_run_digest < LIST > DIGESTS
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "console/console.h"
#include "driver/run_driver.h"
#include "support/command_line_of.h"
#include "support/mirror_display.h"

namespace {

/// Bytes outside printable ASCII as \xHH, so that a difference reads.
std::string escaped(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    }
  }
  return out;
}

bool digest(const std::filesystem::path& dir, const std::string& commandLine) {
  if (chdir(dir.c_str()) != 0) {
    std::fprintf(stderr, "whole_run_digest: cannot enter %s\n", dir.c_str());
    return false;
  }
  auto mirror = std::make_unique<zarn::testing::MirrorDisplay>();
  zarn::testing::MirrorDisplay& display = *mirror;
  const auto log = mirror->log;
  std::string screen;
  int status = 0;
  {
    zarn::Console console(std::move(mirror), [](std::chrono::steady_clock::time_point) {});
    status = zarn::RunDriver(console, zarn::systemFileSystem()).run(zarn::commandLineOf(commandLine));
    for (int line = 1; line <= zarn::kScreenLines; ++line) {
      std::string chars, attributes;
      for (int column = 1; column <= display.width(); ++column) {
        chars += static_cast<char>(display.cell(line, column).character);
        attributes += static_cast<char>(display.cell(line, column).attribute);
      }
      screen += escaped(chars) + "\n" + escaped(attributes) + "\n";
    }
    screen += "cursor " + std::to_string(display.placed.line) + "," + std::to_string(display.placed.column) + "\n";
  }
  std::cout << "== " << dir.filename().string() << " [" << escaped(commandLine) << "] status " << status << "\n";
  for (const std::string& call : *log) std::cout << escaped(call) << "\n";
  std::cout << screen;
  return true;
}

}  // namespace

int main() {
  // Directories are named relative to where the program started.
  const std::filesystem::path start = std::filesystem::current_path();
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) {
      std::fprintf(stderr, "whole_run_digest: no tab in [%s]\n", line.c_str());
      return 2;
    }
    if (!digest(start / line.substr(0, tab), line.substr(tab + 1))) return 2;
  }
  return 0;
}
