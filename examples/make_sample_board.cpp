// Writes the bundled sample board: eight users (three carry flag A1, one B5),
// 120 messages numbered 301..420 in six boards, ZARN.DAT listing boards 1, 2
// and 5, and ZARN.IDX holding 345, so a run resumes in the middle.
//   make_sample_board DIR
#include <cstdio>
#include <string>
#include <vector>

#include "support/board_fixture.h"

using zarn::testing::TestBoard;
using zarn::testing::TestMessage;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_board DIR\n");
    return 2;
  }
  TestBoard board;
  board.users = {
      {"Corwin Hale", {0x00, 0x80, 0x00, 0x00}},  // the sysop
      {"Mara Quill", {0x01, 0x00, 0x00, 0x00}},   // calls in from another board: A1
      {"Tobias Wren", {0x03, 0x00, 0x00, 0x00}},  // A1 and A2
      {"Ilse Brandt", {0x00, 0x10, 0x00, 0x00}},  // B5 only
      {"Dev Okafor", {0x00, 0x00, 0x00, 0x00}},
      {"j\x94rg Lindqvist", {0xFF, 0x00, 0x00, 0x00}},  // every A flag; name stored in lower case
      {"Penny Vale", {0x00, 0x00, 0x00, 0x00}},
      {"Sam Ortega", {0x02, 0x00, 0x00, 0x00}},  // A2 only
  };
  const std::vector<std::string> recipients = {
      "All",         "Mara Quill",  "Corwin Hale", "TOBIAS WREN", "Ilse Brandt", "Dev Okafor",
      "J\x99RG LINDQVIST", "Penny Vale", "mara quill", "Sam Ortega", "Tobias Wren", "All",
  };
  for (int i = 0; i < 120; ++i) {
    TestMessage m;
    m.number = static_cast<std::int16_t>(301 + i);
    m.board = static_cast<std::uint8_t>(1 + (i * 5 + i / 7) % 6);
    m.recipient = recipients[static_cast<std::size_t>((i * 7 + i / 3) % recipients.size())];
    m.attribute = (i % 9 == 0) ? 0x10 : 0x00;  // a few already received
    board.messages.push_back(m);
  }
  board.highest = 420;
  board.areas = "1,2\r\n5\r\n";
  board.progress = " 345 \r\n";
  zarn::testing::writeBoard(argv[1], board);
  return 0;
}
