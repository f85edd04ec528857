/*
 * Compares the seven files of a message base in one directory with each other and returns a line
 * of text for each disagreement, so an empty result means that none was found. The files are first
 * read whole and their record counts worked out; the later loops stay within these counts, which
 * leave out a partial last record. A single pass over the headers checks index, recipient index
 * and text blocks and gathers the totals on the way. MSGINFO.BBS and LASTREAD.BBS come after it,
 * because they are measured against those totals.
 */
#include "message_base/message_base_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

namespace zarn::testing {
namespace {

constexpr std::size_t kHeaderLength = 187, kIndexLength = 3, kToIndexLength = 36, kBlockLength = 256,
                      kUserLength = 158, kLastReadLength = 400, kInfoLength = 406;
// Two bytes per board make the 400 bytes of a last-read record, and three two-byte totals in front
// of them make the 406 of MSGINFO.BBS. These constants change together.
constexpr int kBoards = 200;
constexpr std::uint8_t kDeleted = 0x01, kReceived = 0x10;

// Low byte first. Each byte is made unsigned before the shift, or one of 80h and above would
// spread its sign over the other: FFh FFh gives 65535 and then -1. The caller makes sure that both
// bytes exist.
int int16(const std::string& bytes, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}
// The same two bytes without a sign: FFh FFh is 65535 here, not -1.
int word(const std::string& bytes, std::size_t at) { return static_cast<std::uint16_t>(int16(bytes, at)); }
std::uint8_t byteAt(const std::string& bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }
/// A count byte and its text; a count above the field's room reads as the whole field.
std::string counted(const std::string& bytes, std::size_t at, std::size_t width) {
  // With a width of 36, a count of 255 is cut to 35, so the text never runs into the next field.
  return bytes.substr(at + 1, std::min<std::size_t>(byteAt(bytes, at), width - 1));
}
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

class Problems {
 public:
  // Keeps the first 20 lines and only counts the rest, so a badly damaged base gives a short
  // report.
  void add(std::string line) {
    if (lines_.size() < 20) lines_.push_back(std::move(line));
    else ++more_;
  }
  // With 25 problems this returns 20 lines and "... and 5 more". It appends to the stored lines,
  // so call it once, at the end.
  std::vector<std::string> done() {
    if (more_ > 0) lines_.push_back("... and " + std::to_string(more_) + " more");
    return lines_;
  }

 private:
  std::vector<std::string> lines_;
  long more_ = 0;
};

// Nothing means the file could not be opened; an empty file gives an empty string. Binary mode
// keeps CR LF and Ctrl-Z bytes as they are on every platform.
std::optional<std::string> readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::vector<std::string> messageBaseProblems(const std::filesystem::path& dir) {
  Problems problems;
  const std::map<std::string, std::size_t> recordLengths = {
      {"USERS.BBS", kUserLength},   {"LASTREAD.BBS", kLastReadLength}, {"MSGHDR.BBS", kHeaderLength},
      {"MSGIDX.BBS", kIndexLength}, {"MSGTOIDX.BBS", kToIndexLength},  {"MSGTXT.BBS", kBlockLength},
      {"MSGINFO.BBS", kInfoLength}};
  std::map<std::string, std::string> files;
  std::map<std::string, std::size_t> records;
  for (const auto& [name, length] : recordLengths) {
    const auto bytes = readWhole(dir / name);
    if (!bytes) {
      problems.add(name + " is missing");
      // Creates an empty entry, so the checks below see a file with zero records and need no case
      // for a missing one.
      files[name];
    } else {
      files[name] = *bytes;
    }
    const std::size_t size = files[name].size();
    // MSGINFO.BBS must be exactly one record: 812 bytes would divide evenly but are reported. A
    // missing one gets this line too, for its 0 bytes.
    if (name == "MSGINFO.BBS" ? size != kInfoLength : size % length != 0)
      problems.add(name + ": " + std::to_string(size) + " bytes, not " +
                   (name == "MSGINFO.BBS" ? "406" : "a whole number of " + std::to_string(length) + "-byte records"));
    records[name] = size / length;
  }
  const std::string& headers = files["MSGHDR.BBS"];
  const std::string& index = files["MSGIDX.BBS"];
  const std::string& toIndex = files["MSGTOIDX.BBS"];

  for (const char* name : {"MSGIDX.BBS", "MSGTOIDX.BBS"})
    if (records[name] != records["MSGHDR.BBS"])
      problems.add(std::string(name) + " has " + std::to_string(records[name]) + " records, MSGHDR.BBS " +
                   std::to_string(records["MSGHDR.BBS"]));

  // Header by header, against its index entries and its text; the counts
  // MSGINFO.BBS must hold, from the index, deleted messages (-1) left out.
  const auto blocks = static_cast<long>(records["MSGTXT.BBS"]);
  // Holds the record number, counted from 1, of the first header that claims the block; 0 means
  // unclaimed.
  std::vector<long> blockOwner(static_cast<std::size_t>(blocks), 0);
  int lowest = 0, highest = 0, total = 0, previous = 0;
  std::array<int, kBoards + 1> onBoard{};
  for (std::size_t r = 0; r < records["MSGHDR.BBS"]; ++r) {
    const std::string header = headers.substr(r * kHeaderLength, kHeaderLength);
    const std::string where = " record " + std::to_string(r + 1);
    const int number = int16(header, 0);
    const std::uint8_t attribute = byteAt(header, 24), board = byteAt(header, 26);
    const bool deleted = (attribute & kDeleted) != 0;
    if (number <= previous)
      problems.add("MSGHDR.BBS" + where + ": message " + std::to_string(number) + " after " + std::to_string(previous));
    // The maximum is kept, so after 5 both 3 and 4 are reported. Starting from 0 also reports a
    // first number of 0 or less. At the end this is the highest header number, deleted messages
    // included.
    previous = std::max(previous, number);
    if (board < 1 || board > kBoards)
      problems.add("MSGHDR.BBS" + where + ": board " + std::to_string(board) + " outside 1..200");

    if (r < records["MSGIDX.BBS"]) {
      const int indexNumber = int16(index, r * kIndexLength);
      const std::uint8_t indexBoard = byteAt(index, r * kIndexLength + 2);
      if (indexNumber != (deleted ? -1 : number))
        problems.add("MSGIDX.BBS" + where + ": number " + std::to_string(indexNumber) + ", the header's message " +
                     std::to_string(number) + (deleted ? " is deleted (-1)" : ""));
      if (indexBoard != board)
        problems.add("MSGIDX.BBS" + where + ": board " + std::to_string(indexBoard) + ", the header's " +
                     std::to_string(board));
      // The board test also keeps the subscript of onBoard within its 201 elements.
      if (indexNumber != -1 && indexBoard >= 1 && indexBoard <= kBoards) {
        // The first counted entry sets the lowest number; otherwise the initial 0 would win
        // against every positive number.
        if (total++ == 0) lowest = indexNumber;
        lowest = std::min(lowest, indexNumber);
        highest = std::max(highest, indexNumber);
        ++onBoard[indexBoard];
      }
    }

    if (r < records["MSGTOIDX.BBS"]) {
      const std::string recipient = counted(header, 42, 36);
      const std::string listed = counted(toIndex, r * kToIndexLength, kToIndexLength);
      // A received message may be listed under its recipient or as "* Received *"; a deleted one
      // must read "* Deleted *". The comparison is exact, letter case included.
      const bool agrees = deleted ? listed == "* Deleted *"
                                  : listed == recipient || ((attribute & kReceived) != 0 && listed == "* Received *");
      if (!agrees)
        problems.add("MSGTOIDX.BBS" + where + ": " + quoted(listed) + ", the header's recipient " + quoted(recipient) +
                     (deleted ? " (deleted)" : ""));
    }

    const long start = word(header, 8), count = int16(header, 10);
    if (count < 0) {
      problems.add("MSGHDR.BBS" + where + ": a text of " + std::to_string(count) + " blocks");
      continue;
    }
    // Blocks count from 0: start 10 with 3 blocks needs 10 to 12, so a file of 12 blocks is too
    // short. This test must precede the loop, which uses the block number as a subscript.
    if (start + count > blocks) {
      problems.add("MSGHDR.BBS" + where + ": text blocks " + std::to_string(start) + " to " +
                   std::to_string(start + count - 1) + ", MSGTXT.BBS has " + std::to_string(blocks));
      continue;
    }
    for (long b = start; b < start + count; ++b) {
      // The first claimant stays the owner, so a third header on the same block is reported
      // against the first. Deleted messages claim their blocks too.
      long& owner = blockOwner[static_cast<std::size_t>(b)];
      if (owner != 0)
        problems.add("MSGHDR.BBS" + where + ": text block " + std::to_string(b) + " is record " + std::to_string(owner) +
                     "'s too");
      else
        owner = static_cast<long>(r + 1);
    }
  }

  const std::string& info = files["MSGINFO.BBS"];
  if (info.size() == kInfoLength) {
    // In each pair the first number is what the file holds, the second what the pass over the
    // index found.
    const std::pair<const char*, std::pair<int, int>> totals[] = {
        {"lowest", {int16(info, 0), lowest}}, {"highest", {int16(info, 2), highest}}, {"total", {int16(info, 4), total}}};
    for (const auto& [what, values] : totals)
      if (values.first != values.second)
        problems.add("MSGINFO.BBS: " + std::string(what) + " " + std::to_string(values.first) + ", the index says " +
                     std::to_string(values.second));
    for (int b = 1; b <= kBoards; ++b) {
      // Board 1 is at byte 6, behind the three totals, and board 200 at byte 404. The size test
      // above makes these reads possible.
      const int held = int16(info, 4 + 2 * static_cast<std::size_t>(b));
      if (held != onBoard[static_cast<std::size_t>(b)])
        problems.add("MSGINFO.BBS: board " + std::to_string(b) + " " + std::to_string(held) + " messages, the index says " +
                     std::to_string(onBoard[static_cast<std::size_t>(b)]));
    }
  }

  // One last-read record per user, none past the highest message number
  // (a deleted message's number is one a user may have read).
  if (records["LASTREAD.BBS"] != records["USERS.BBS"])
    problems.add("LASTREAD.BBS has " + std::to_string(records["LASTREAD.BBS"]) + " records, USERS.BBS " +
                 std::to_string(records["USERS.BBS"]));
  const std::string& lastRead = files["LASTREAD.BBS"];
  const int highestHeader = previous;
  for (std::size_t u = 0; u < records["LASTREAD.BBS"]; ++u)
    for (int b = 1; b <= kBoards; ++b) {
      // Board 1 is at byte 0 of the user's record, board 200 at 398. A value of 0 is accepted, and
      // in a base without headers it is the only one that is.
      const int read = int16(lastRead, u * kLastReadLength + 2 * static_cast<std::size_t>(b - 1));
      if (read < 0 || read > highestHeader)
        problems.add("LASTREAD.BBS record " + std::to_string(u + 1) + ": board " + std::to_string(b) + " read up to " +
                     std::to_string(read) + ", the highest message number is " + std::to_string(highestHeader));
    }
  return problems.done();
}

}  // namespace zarn::testing
