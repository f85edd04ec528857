/*
 * Reads a directory into a map of names to bytes, writes such a map back, and compares two of
 * them. A test can set up a start state, run, read the directory again and ask what changed. The
 * comparisons treat MSGHDR.BBS as a row of 187-byte records with the mark in bit 10h of byte 24.
 */
#include "reliability/board_state.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"

namespace zarn::testing {
namespace {

std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(std::filesystem::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that can't be opened, or got shorter after its size was taken, ends here; otherwise the
  // zero bytes from the constructor would pass as contents.
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

constexpr std::size_t kHeaderLength = 187;
constexpr std::size_t kAttributeOffset = 24;
constexpr unsigned char kReceivedBit = 0x10;

}  // namespace

DirectoryState readDirectoryState(const std::filesystem::path& dir) {
  DirectoryState state;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // Must come before the directory test, which follows links and would take a link to a
    // directory for a directory.
    if (entry.is_symlink())
      state[name] = "<link to " + std::filesystem::read_symlink(entry.path()).string() + ">";
    else if (entry.is_directory())
      state[name] = "<directory>";
    else
      state[name] = readWhole(entry.path());
  }
  return state;
}

void writeDirectoryState(const std::filesystem::path& dir, const DirectoryState& state) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(entry.path());
  for (const auto& [name, bytes] : state) writeFile((dir / name).string(), bytes);
}

std::string forbiddenChanges(const DirectoryState& before, const DirectoryState& after) {
  std::ostringstream out;
  for (const auto& [name, bytes] : before) {
    const auto found = after.find(name);
    if (found == after.end()) {
      out << name << " is gone\n";
      continue;
    }
    // ZARN.IDX may hold anything, but the check above has already reported it if it is gone.
    if (name == "ZARN.IDX" || found->second == bytes) continue;
    if (name != "MSGHDR.BBS") {
      out << name << " changed\n";
      continue;
    }
    const std::string& now = found->second;
    if (now.size() != bytes.size()) out << "MSGHDR.BBS size " << bytes.size() << " -> " << now.size() << "\n";
    for (std::size_t i = 0; i < std::min(now.size(), bytes.size()); ++i) {
      if (now[i] == bytes[i]) continue;
      const auto old = static_cast<unsigned char>(bytes[i]);
      // Byte 211 is offset 24 of record 2: 00h -> 10h is allowed there, while 10h -> 00h or 00h ->
      // 11h is reported.
      if (i % kHeaderLength == kAttributeOffset && static_cast<unsigned char>(now[i]) == (old | kReceivedBit)) continue;
      out << "MSGHDR.BBS byte " << i << " (record " << i / kHeaderLength + 1 << ", offset " << i % kHeaderLength
          << ") " << int(old) << " -> " << int(static_cast<unsigned char>(now[i])) << "\n";
    }
  }
  for (const std::string& name : addedNames(before, after)) out << name << " appeared\n";
  return out.str();
}

std::vector<int> newlyMarked(const DirectoryState& before, const DirectoryState& after) {
  std::vector<int> records;
  const auto old = before.find("MSGHDR.BBS");
  const auto now = after.find("MSGHDR.BBS");
  // A header file missing on either side gives an empty list, not an error.
  if (old == before.end() || now == after.end()) return records;
  // Visits bytes 24, 211, 398 and so on, up to the shorter file's end; a last record cut before
  // its byte 24 is skipped.
  for (std::size_t i = kAttributeOffset; i < std::min(old->second.size(), now->second.size()); i += kHeaderLength) {
    const auto was = static_cast<unsigned char>(old->second[i]);
    const auto is = static_cast<unsigned char>(now->second[i]);
    if (!(was & kReceivedBit) && (is & kReceivedBit)) records.push_back(static_cast<int>(i / kHeaderLength) + 1);
  }
  return records;
}

// The names come out sorted, in the order of the map's keys.
std::vector<std::string> addedNames(const DirectoryState& before, const DirectoryState& after) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : after)
    if (!before.contains(name)) names.push_back(name);
  return names;
}

}  // namespace zarn::testing
