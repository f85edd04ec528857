/*
 * Builds the files of a test board in memory as exact byte strings, then writes them to a folder.
 * User and header records start as filler, and the interpreted fields are laid over it at fixed
 * offsets, so bytes left alone stay recognisable. boardFiles joins the records in list order, and
 * writeBoard stores its result. Optional overrides let a test make stored fields disagree.
 */
#include "support/board_fixture.h"

#include <algorithm>

#include "support/temp_dir.h"

namespace zarn::testing {
namespace {

/// Bytes that belong to no interpreted field: never zero, different per
/// record and offset, so a write that moves or clobbers them is seen.
std::string filler(std::size_t length, int recordNumber) {
  std::string bytes(length, '\0');
  // Values stay within 1 to 250, and as 7 shares no factor with 250 the pattern repeats only after
  // 250 bytes, more than either record holds. Record 1 starts 14, 21, 28.
  for (std::size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<char>(1 + (i * 7 + static_cast<std::size_t>(recordNumber) * 13) % 250);
  return bytes;
}

void putCounted(std::string& record, std::size_t offset, const std::string& text, std::optional<std::uint8_t> count) {
  const std::size_t room = std::min<std::size_t>(text.size(), 35);
  // An overridden count changes this byte alone: count 0 with "Ann Lee" still stores all seven
  // letters. Bytes after the text keep their filler.
  record[offset] = static_cast<char>(count.value_or(static_cast<std::uint8_t>(text.size())));
  std::copy_n(text.begin(), room, record.begin() + static_cast<std::ptrdiff_t>(offset + 1));
}

// Stores the low byte first on any host: 112 becomes 70 00 in hex.
void putInt16(std::string& record, std::size_t offset, std::int16_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  record[offset] = static_cast<char>(bits & 0xFF);
  record[offset + 1] = static_cast<char>(bits >> 8);
}

}  // namespace

std::string userRecordBytes(const TestUser& user, int recordNumber) {
  std::string record = filler(158, recordNumber);
  putCounted(record, 0, user.name, user.countByte);
  for (int k = 0; k < 4; ++k) record[120 + static_cast<std::size_t>(k)] = static_cast<char>(user.flags[static_cast<std::size_t>(k)]);
  return record;
}

std::string messageHeaderBytes(const TestMessage& message, int recordNumber) {
  std::string record = filler(187, recordNumber + 1000);
  putInt16(record, 0, message.number);
  record[24] = static_cast<char>(message.attribute);
  // The index entry takes its board from message.board, so setting headerBoard makes header and
  // index disagree.
  record[26] = static_cast<char>(message.headerBoard.value_or(message.board));
  putCounted(record, 42, message.recipient, message.recipientCount);
  return record;
}

std::string indexEntryBytes(const TestMessage& message) {
  std::string record(3, '\0');
  putInt16(record, 0, message.indexNumber.value_or(message.number));
  record[2] = static_cast<char>(message.board);
  return record;
}

std::string messageBaseInfoBytes(std::int16_t highest) {
  std::string record = "\x05\x00\x00\x00";
  // The literal ends at its first zero byte when it becomes a string, leaving one byte. Resizing
  // pads it with zeros to four, which putInt16 needs to write offsets 2 and 3.
  record.resize(4);
  putInt16(record, 2, highest);
  return record;
}

TestBoard oneRecipientBoard(int count) {
  TestBoard board;
  board.users = {{"Sysop", {0x01, 0, 0, 0}}};
  for (int n = 1; n <= count; ++n) board.messages.push_back({static_cast<std::int16_t>(n), 1, "Sysop"});
  board.highest = static_cast<std::int16_t>(count);
  board.areas = "1\r\n";
  board.progress = " 0 \r\n";
  return board;
}

TestBoard faultTableBoard() {
  TestBoard board;
  // A1 is bit 0 of the first flag byte: Ann, Cy and Ed have it (0xFF sets every bit), Di has only
  // bit 1, Bo and Fay have none.
  board.users = {{.name = "Ann Lee", .flags = {0x01, 0, 0, 0}}, {.name = "Bo Smith"},
                 {.name = "Cy Dunn", .flags = {0x01, 0, 0, 0}}, {.name = "Di Moor", .flags = {0x02, 0, 0, 0}},
                 {.name = "Ed Ross", .flags = {0xFF, 0, 0, 0}}, {.name = "Fay Kim"}};
  const char* recipients[] = {"ANN LEE", "Ann Lee", "cy dunn", "Bo Smith", "ED ROSS", "Ann Lee",
                              "Di Moor", "Cy Dunn", "ed ross", "Fay Kim", "ANN LEE", "Cy Dunn"};
  for (int i = 0; i < 12; ++i) {
    TestMessage message{.number = static_cast<std::int16_t>(101 + i), .board = static_cast<std::uint8_t>(1 + i % 3),
                        .recipient = recipients[i]};
    if (i == 6 || i == 8) message.attribute = 0x10;
    board.messages.push_back(message);
  }
  board.highest = 112;
  board.areas = "1,3\r\n";
  board.progress = " 103 \r\n";
  return board;
}

std::map<std::string, std::string> boardFiles(const TestBoard& board) {
  std::string users;
  for (std::size_t i = 0; i < board.users.size(); ++i) users += userRecordBytes(board.users[i], static_cast<int>(i + 1));
  std::string headers;
  std::string index;
  // Header and index grow in the same step, so index entry n belongs to header record n.
  for (std::size_t i = 0; i < board.messages.size(); ++i) {
    headers += messageHeaderBytes(board.messages[i], static_cast<int>(i + 1));
    index += indexEntryBytes(board.messages[i]);
  }
  return {{"USERS.BBS", users},
          {"MSGHDR.BBS", headers},
          {"MSGIDX.BBS", index},
          {"MSGINFO.BBS", messageBaseInfoBytes(board.highest)},
          {"ZARN.DAT", board.areas},
          {"ZARN.IDX", board.progress}};
}

void writeBoard(const std::string& dir, const TestBoard& board) {
  for (const auto& [name, bytes] : boardFiles(board)) writeFile(dir + "/" + name, bytes);
}

}  // namespace zarn::testing
