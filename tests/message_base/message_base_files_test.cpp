// The bundled sample board and make_big_board's boards are whole, consistent
// message bases, the sample board is what make_sample_board writes, and the
// consistency check sees each kind of disagreement between the files.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "message_base/message_base_check.h"
#include "support/shell_quote.h"
#include "support/temp_dir.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// The build supplies this path as a macro. Tests that change files work on a copy in memory and
// write it to a temporary directory, so the bundled board stays as it is.
const fs::path kSampleBoard = ZARN_SAMPLE_BOARD;

// Ends every problem with a newline, the last one too, so a search for a text plus "\n" finds it
// only at the end of a line: "has 17" does not match "has 179". No problems give an empty string.
std::string lines(const std::vector<std::string>& problems) {
  std::string text;
  for (const std::string& problem : problems) text += problem + "\n";
  return text;
}

Files filesIn(const fs::path& dir) {
  Files files;
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] = readFile(entry.path().string());
  return files;
}

// Both paths are quoted for the shell, but options goes in as it is so that the shell splits it
// into separate arguments. A failed ASSERT leaves only this function; the calling test goes on and
// judges whatever the maker left.
void runMaker(const std::string& maker, const fs::path& dir, const std::string& options = "") {
  const std::string command = shellQuote(maker) + " " + shellQuote(dir.string()) + " " + options + " > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(MessageBaseFilesTest, TheSampleBoardIsWhole) {
  EXPECT_EQ(lines(messageBaseProblems(kSampleBoard)), "");
}

TEST(MessageBaseFilesTest, TheSampleBoardIsWhatMakeSampleBoardWrites) {
  TempDir made;
  runMaker(ZARN_SAMPLE_MAKER, made.path());
  const Files bundled = filesIn(kSampleBoard), written = filesIn(made.path());
  for (const auto& [name, bytes] : written) {
    SCOPED_TRACE(name);
    // Stops the test here when the name is absent, because at() on the next line would throw.
    ASSERT_EQ(bundled.count(name), 1u) << "not in examples/sample-board";
    // Comparing inside EXPECT_TRUE keeps the binary contents of both files out of a failure
    // message.
    EXPECT_TRUE(bundled.at(name) == bytes) << "differs from make_sample_board's";
  }
  // The loop walks the written files only, so a file that exists only in the bundled board shows
  // up just in this count.
  EXPECT_EQ(bundled.size(), written.size()) << "examples/sample-board holds files make_sample_board does not write";
}

// A first run over all messages, a nightly run's board, nobody flagged, and
// the full size the benchmark uses.
class BigBoardTest : public ::testing::TestWithParam<const char*> {};

TEST_P(BigBoardTest, IsWhole) {
  TempDir board;
  runMaker(ZARN_BIG_BOARD_MAKER, board.path(), GetParam());
  EXPECT_EQ(lines(messageBaseProblems(board.path())), "");
}

INSTANTIATE_TEST_SUITE_P(Options, BigBoardTest,
                         ::testing::Values("--messages 3000 --users 300 --flagged 20 --share 0.2 --seed 7",
                                           "--messages 2000 --users 200 --flagged 10 --new 300 --new-marks 25",
                                           "--messages 500 --users 40 --flagged 0 --share 0", ""));

// Reads a signed little-endian 16-bit value: bytes A4 01 give 420 and FF FF give -1. The casts to
// unsigned bytes stop a char of 80h or more from being sign-extended into the high half; the outer
// cast then restores the sign of the whole value. Both at and at + 1 must lie inside the string.
int int16At(const std::string& bytes, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}
void put16(std::string& bytes, std::size_t at, int value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}
void addTo16(std::string& bytes, std::size_t at, int change) { put16(bytes, at, int16At(bytes, at) + change); }
/// Offsets of record n (from 1) in each file.
std::size_t header(int n) { return static_cast<std::size_t>(n - 1) * 187; }
// An entry is a 16-bit message number followed by a board byte, so record 11 starts at 30 and its
// board is at 32.
std::size_t entry(int n) { return static_cast<std::size_t>(n - 1) * 3; }
std::size_t listed(int n) { return static_cast<std::size_t>(n - 1) * 36; }
// Lowest, highest and total take the first six bytes, and a 16-bit count for each board from 1
// follows: board 4's is at 12 and board 200's at 404, which ends the file at 406 bytes.
std::size_t boardCount(int board) { return 4 + 2 * static_cast<std::size_t>(board); }
// A name is a length byte and then its characters. The record is zeroed first so that nothing of a
// longer old name remains; name may have at most 35 characters, or it would run into the next
// record.
void putName(std::string& toIndex, int n, const std::string& name) {
  toIndex.replace(listed(n), 36, std::string(36, '\0'));
  toIndex[listed(n)] = static_cast<char>(name.size());
  toIndex.replace(listed(n) + 1, name.size(), name);
}
/// Message n deleted the way the message base deletes one, in every file.
void deleteEverywhere(Files& f, int n) {
  // Read as unsigned, since boards go up to 200 and a signed char would turn those above 127
  // negative.
  const int board = static_cast<std::uint8_t>(f["MSGHDR.BBS"][header(n) + 26]);
  f["MSGHDR.BBS"][header(n) + 24] |= 0x01;
  put16(f["MSGIDX.BBS"], entry(n), -1);
  putName(f["MSGTOIDX.BBS"], n, "* Deleted *");
  // Total and the board's count drop by one, but lowest and highest are left alone. A caller that
  // deletes the message at either end has to set the new limit, as the table does for record 120.
  addTo16(f["MSGINFO.BBS"], 4, -1);
  addTo16(f["MSGINFO.BBS"], boardCount(board), -1);
}
// Record a is saved before b overwrites it. Each replacement has the length it replaces, so the
// offsets stay valid.
void swapRecords(std::string& bytes, std::size_t length, int a, int b) {
  const std::size_t first = static_cast<std::size_t>(a - 1) * length, second = static_cast<std::size_t>(b - 1) * length;
  const std::string kept = bytes.substr(first, length);
  bytes.replace(first, length, bytes.substr(second, length));
  bytes.replace(second, length, kept);
}

// Changes to a copy of the sample board, by what they do, and the problem
// the check must report ("" for changes that keep the files consistent).
// The sample board: messages 301..420 in records 1..120, 332 (record 32)
// deleted, 301 received, 179 text blocks, eight users.
struct Change {
  // Also becomes the test's name, so two entries must still differ after everything but letters
  // and digits is dropped.
  const char* what;
  std::function<void(Files&)> apply;
  const char* problem;
};

// GoogleTest finds this by argument-dependent lookup and shows the description; without it, a
// parameter would be printed as raw bytes.
void PrintTo(const Change& change, std::ostream* out) { *out << change.what; }

const Change kChanges[] = {
    {"MSGTOIDX.BBS one record short", [](Files& f) { f["MSGTOIDX.BBS"].resize(f["MSGTOIDX.BBS"].size() - 36); },
     "MSGTOIDX.BBS has 119 records, MSGHDR.BBS 120"},
    {"MSGIDX.BBS one entry more", [](Files& f) { f["MSGIDX.BBS"] += f["MSGIDX.BBS"].substr(entry(120), 3); },
     "MSGIDX.BBS has 121 records, MSGHDR.BBS 120"},
    {"MSGHDR.BBS one byte short", [](Files& f) { f["MSGHDR.BBS"].pop_back(); },
     "MSGHDR.BBS: 22439 bytes, not a whole number of 187-byte records"},
    {"the last message gone from MSGHDR, MSGIDX and MSGTOIDX.BBS",
     [](Files& f) {
       // All three files lose record 120, so their record counts still match and the line expected
       // here is about MSGINFO.BBS, which keeps 420 as its highest number.
       f["MSGHDR.BBS"].resize(header(120));
       f["MSGIDX.BBS"].resize(entry(120));
       f["MSGTOIDX.BBS"].resize(listed(120));
     },
     "MSGINFO.BBS: highest 420, the index says 419"},
    {"MSGINFO.BBS of four bytes", [](Files& f) { f["MSGINFO.BBS"].resize(4); }, "MSGINFO.BBS: 4 bytes, not 406"},
    {"MSGINFO.BBS missing", [](Files& f) { f.erase("MSGINFO.BBS"); }, "MSGINFO.BBS is missing"},
    {"MSGINFO.BBS lowest one low", [](Files& f) { addTo16(f["MSGINFO.BBS"], 0, -1); },
     "MSGINFO.BBS: lowest 300, the index says 301"},
    {"MSGINFO.BBS highest one high", [](Files& f) { addTo16(f["MSGINFO.BBS"], 2, 1); },
     "MSGINFO.BBS: highest 421, the index says 420"},
    {"MSGINFO.BBS total counting the deleted message", [](Files& f) { addTo16(f["MSGINFO.BBS"], 4, 1); },
     "MSGINFO.BBS: total 119, the index says 118"},
    {"MSGINFO.BBS board 4 counting its deleted message", [](Files& f) { addTo16(f["MSGINFO.BBS"], boardCount(4), 1); },
     "MSGINFO.BBS: board 4 17 messages, the index says 16"},
    {"a header deleted, its index entry not", [](Files& f) { f["MSGHDR.BBS"][header(11) + 24] |= 0x01; },
     "MSGIDX.BBS record 11: number 311, the header's message 311 is deleted (-1)"},
    {"a deleted header restored, its index entry not", [](Files& f) { f["MSGHDR.BBS"][header(32) + 24] &= ~0x01; },
     "MSGIDX.BBS record 32: number -1, the header's message 332"},
    {"an index entry's number one high", [](Files& f) { addTo16(f["MSGIDX.BBS"], entry(11), 1); },
     "MSGIDX.BBS record 11: number 312, the header's message 311"},
    {"an index entry in another board", [](Files& f) { f["MSGIDX.BBS"][entry(5) + 2] = 1; },
     "MSGIDX.BBS record 5: board 1, the header's 3"},
    {"a message in board 201",
     [](Files& f) {
       // Header and index get the same board, so they agree with each other and the range rule is
       // what the test reaches.
       f["MSGHDR.BBS"][header(5) + 26] = static_cast<char>(201);
       f["MSGIDX.BBS"][entry(5) + 2] = static_cast<char>(201);
     },
     "MSGHDR.BBS record 5: board 201 outside 1..200"},
    {"two messages swapped in all three files",
     [](Files& f) {
       // Each record still matches its counterparts, but record 21 now holds 322 and record 22
       // holds 321, so it takes a check of the ascending order to notice.
       swapRecords(f["MSGHDR.BBS"], 187, 21, 22);
       swapRecords(f["MSGIDX.BBS"], 3, 21, 22);
       swapRecords(f["MSGTOIDX.BBS"], 36, 21, 22);
     },
     "MSGHDR.BBS record 22: message 321 after 322"},
    {"MSGTOIDX.BBS naming another recipient", [](Files& f) { putName(f["MSGTOIDX.BBS"], 4, "Dev Okafor"); },
     "MSGTOIDX.BBS record 4: \"Dev Okafor\", the header's recipient \"Tobias Wren\""},
    {"MSGTOIDX.BBS naming a deleted message's recipient", [](Files& f) { putName(f["MSGTOIDX.BBS"], 32, "All"); },
     "MSGTOIDX.BBS record 32: \"All\", the header's recipient \"All\" (deleted)"},
    {"MSGTOIDX.BBS saying received of a message not received",
     [](Files& f) { putName(f["MSGTOIDX.BBS"], 4, "* Received *"); },
     "MSGTOIDX.BBS record 4: \"* Received *\", the header's recipient \"Tobias Wren\""},
    {"a header's text starting past MSGTXT.BBS", [](Files& f) { put16(f["MSGHDR.BBS"], header(120) + 8, 179); },
     "MSGHDR.BBS record 120: text blocks 179 to 179, MSGTXT.BBS has 179"},
    {"MSGTXT.BBS one block short", [](Files& f) { f["MSGTXT.BBS"].resize(f["MSGTXT.BBS"].size() - 256); },
     "MSGHDR.BBS record 120: text blocks 178 to 178, MSGTXT.BBS has 178"},
    {"MSGTXT.BBS missing", [](Files& f) { f.erase("MSGTXT.BBS"); }, "MSGTXT.BBS is missing"},
    {"a header's block count one high", [](Files& f) { addTo16(f["MSGHDR.BBS"], header(1) + 10, 1); },
     "MSGHDR.BBS record 2: text block 1 is record 1's too"},
    {"two headers starting at one text block", [](Files& f) { put16(f["MSGHDR.BBS"], header(7) + 8, 9); },
     "MSGHDR.BBS record 7: text block 9 is record 6's too"},
    {"LASTREAD.BBS one user short", [](Files& f) { f["LASTREAD.BBS"].resize(7 * 400); },
     "LASTREAD.BBS has 7 records, USERS.BBS 8"},
    {"USERS.BBS one user more", [](Files& f) { f["USERS.BBS"] += f["USERS.BBS"].substr(0, 158); },
     "LASTREAD.BBS has 8 records, USERS.BBS 9"},
    {"a last-read number past the highest message", [](Files& f) { put16(f["LASTREAD.BBS"], 400, 421); },
     "LASTREAD.BBS record 2: board 1 read up to 421, the highest message number is 420"},
    // Changes that keep the files consistent.
    {"a message deleted in every file", [](Files& f) { deleteEverywhere(f, 11); }, ""},
    {"the highest message deleted in every file",
     [](Files& f) {
       deleteEverywhere(f, 120);
       // Record 120 held message 420, so the highest number still in the index is 419.
       put16(f["MSGINFO.BBS"], 2, 419);
     },
     ""},
    {"a received message's MSGTOIDX.BBS entry saying so", [](Files& f) { putName(f["MSGTOIDX.BBS"], 1, "* Received *"); },
     ""},
    {"a message marked received as zarn marks it", [](Files& f) { f["MSGHDR.BBS"][header(45) + 24] |= 0x10; }, ""},
};

class ConsistencyCheckTest : public ::testing::TestWithParam<Change> {};

TEST_P(ConsistencyCheckTest, ReportsWhatTheChangeBroke) {
  Files files = filesIn(kSampleBoard);
  GetParam().apply(files);
  TempDir board;
  for (const auto& [name, bytes] : files) writeFile(board.file(name), bytes);
  const std::vector<std::string> problems = messageBaseProblems(board.path());
  std::cout << GetParam().what << ": " << (problems.empty() ? "(none)" : problems.front()) << "\n";
  const std::string expected = GetParam().problem;
  if (expected.empty()) {
    EXPECT_EQ(lines(problems), "");
  } else {
    // One change can upset several rules, so the expected line may stand anywhere in the report;
    // for a consistent change the report must be wholly empty.
    EXPECT_NE(lines(problems).find(expected + "\n"), std::string::npos) << "expected: " << expected << "\ngot:\n"
                                                                         << lines(problems);
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, ConsistencyCheckTest, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "MSGIDX.BBS one entry more" becomes MSGIDXBBSoneentrymore.
                           std::string name;
                           for (const char* c = info.param.what; *c != '\0'; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

}  // namespace
}  // namespace zarn::testing
