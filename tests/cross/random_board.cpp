/*
 * Turns a seed into a whole board, odd and incomplete ones included, and writes it to a directory.
 * randomBoard draws everything from one Choice in a fixed order: users, messages, highest, the
 * areas and progress texts, the files to leave out and the command line. A draw that is added or
 * moved therefore changes the later values of every seed. writeRandomBoard draws nothing, so it
 * can write the same board several times.
 */
#include "cross/random_board.h"

#include <filesystem>
#include <random>

namespace zarn::testing {
namespace {

// Takes remainders of the raw generator output rather than a standard distribution, whose results
// may differ between libraries, while mt19937 gives the same numbers everywhere.
class Choice {
 public:
  explicit Choice(std::uint32_t seed) : random_(seed) {}
  // n must not be 0, so of() needs a list with at least one item.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(random_() % n); }
  bool percent(unsigned p) { return random_() % 100 < p; }
  // Both ends are included: between(-30, 200) takes below(231) and adds -30.
  int between(int low, int high) { return low + static_cast<int>(below(static_cast<std::size_t>(high - low + 1))); }
  template <typename T>
  const T& of(const std::vector<T>& items) { return items[below(items.size())]; }

 private:
  std::mt19937 random_;
};

// Names that match only after upper-casing, near misses, code-page-437
// letters, one that fills the 35-byte field and one that runs past it.
const std::vector<std::string> kNames = {
    "Mara Quill", "mara quill", "MARA QUILL ", "Tobias Wren", "j\x94rg Lindqvist", "J\x99RG LINDQVIST",
    "Fran\x87ois Dubois", "FRAN\x80OIS DUBOIS", "\x84sa", "\x8Esa", "Cy", "Al", "All",
    std::string(35, 'q'), std::string(35, 'Q') + "tail beyond the field", "Ilse Brandt", "Dev Okafor"};

// ZARN.DAT items: boards, blanks, decimals that round (halves to even),
// numbers outside 1..255, signs, an exponent, text that reads as 0.
const std::vector<std::string> kAreaItems = {"1", "2", "3", "4", "5", "7", "8", "255", "0", "-2", "2.5", "3.5",
                                             "1.49", "300", "1e0", "+4", "x", "6", "007"};
const std::vector<std::string> kSeparators = {",", ", ", " ", "\r\n", "\n", ",\r\n", "  "};
// Rarely: a number past 16 bits, which ends the run in the error trap.
const std::vector<std::string> kHugeItems = {"40000", "-32769", "1e9"};

const std::vector<std::string> kFlags = {"a1", "A1", "b5", "c8", "d4", "a2", "B1", "D8"};
// The literal with \x84 is split because a hex escape takes in every hex digit that follows, and
// would swallow the 1.
const std::vector<std::string> kOddCommandLines = {"",    "  a1", "a9", "e1", "a1 ", "a", "a12",
                                                   "1a", "  ", "\x84" "1", "z0"};

std::string areaText(Choice& choice) {
  std::string text;
  const int items = choice.between(0, 8);
  for (int i = 0; i < items; ++i) {
    text += choice.percent(2) ? choice.of(kHugeItems) : choice.of(kAreaItems);
    if (i + 1 < items || choice.percent(50)) text += choice.of(kSeparators);
  }
  return text;
}

// Kinds 3 to 5 pick the number of a message on the board; with no messages they fall through to
// the last line, which also serves kind 9, instead of drawing from an empty list.
std::string progressText(Choice& choice, const std::vector<TestMessage>& messages, std::int16_t highest) {
  const std::size_t kind = choice.below(10);
  if (kind < 3) return " 0 \r\n";
  if (kind < 6 && !messages.empty()) return " " + std::to_string(choice.of(messages).number) + " \r\n";
  if (kind == 6) return " " + std::to_string(highest + choice.between(1, 50)) + " \r\n";
  if (kind == 7) return std::to_string(choice.between(-300, 300)) + "\r\n";
  if (kind == 8) return choice.of(std::vector<std::string>{"", "abc\r\n", " 12.5 \r\n", "40000\r\n", " 7 , 9\r\n"});
  return " " + std::to_string(choice.between(1, 600)) + " \r\n";
}

}  // namespace

RandomBoard randomBoard(std::uint32_t seed) {
  Choice choice(seed);
  RandomBoard result;
  TestBoard& board = result.board;

  for (int i = 0, n = choice.between(0, 12); i < n; ++i) {
    TestUser user;
    user.name = choice.percent(3) ? "" : choice.of(kNames);  // an empty name ends the user scan
    for (auto& flags : user.flags) flags = static_cast<std::uint8_t>(choice.percent(40) ? choice.below(256) : 0);
    if (choice.percent(3)) user.countByte = static_cast<std::uint8_t>(choice.below(256));
    board.users.push_back(user);
  }

  // Numbers mostly rising from a random start, as a board numbers its mail,
  // with now and then a jump, a repeat or a negative one.
  int number = choice.between(-40, 900);
  for (int i = 0, n = choice.between(0, 150); i < n; ++i) {
    TestMessage m;
    number += choice.percent(10) ? choice.between(-30, 200) : 1;
    // The odd number is not stored in number, so the run goes on behind it: 100, -5000, then
    // mostly 102. The run itself fits 16 bits, as it reaches at most 900 + 150 * 200 = 30900.
    m.number = static_cast<std::int16_t>(choice.percent(2) ? choice.between(-32768, 32767) : number);
    m.board = static_cast<std::uint8_t>(choice.percent(2) ? 0 : choice.percent(3) ? 255 : choice.between(1, 8));
    m.recipient = choice.percent(15) ? "All" : choice.of(kNames);
    m.attribute = static_cast<std::uint8_t>(choice.percent(50) ? 0 : choice.below(256));
    if (choice.percent(10)) m.headerBoard = static_cast<std::uint8_t>(choice.below(256));
    if (choice.percent(5)) m.indexNumber = static_cast<std::int16_t>(m.number + choice.between(-5, 5));
    if (choice.percent(3)) m.recipientCount = static_cast<std::uint8_t>(choice.below(256));
    board.messages.push_back(m);
  }

  // Can lie on either side of the last message's number: after 500 it is between 480 and 520.
  board.highest = static_cast<std::int16_t>(board.messages.empty() ? choice.between(0, 500)
                                                                   : board.messages.back().number + choice.between(-20, 20));
  board.areas = areaText(choice);
  board.progress = progressText(choice, board.messages, board.highest);

  // Each file is drawn on its own, so several can go; about 11 boards in 100 lack at least one.
  for (const char* name : {"USERS.BBS", "MSGHDR.BBS", "MSGIDX.BBS", "MSGINFO.BBS", "ZARN.DAT", "ZARN.IDX"})
    if (choice.percent(2)) result.missing.push_back(name);

  result.commandLine = choice.percent(85) ? choice.of(kFlags) : choice.of(kOddCommandLines);
  return result;
}

void writeRandomBoard(const std::string& dir, const RandomBoard& board) {
  writeBoard(dir, board.board);
  for (const std::string& name : board.missing) std::filesystem::remove(std::filesystem::path(dir) / name);
}

}  // namespace zarn::testing
