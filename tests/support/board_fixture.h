// Test support: writing small boards (user file, message base, ZARN.DAT,
// ZARN.IDX) byte by byte, with every byte ZARN must not touch filled with a
// recognisable pattern so that a stray write shows.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zarn::testing {

struct TestUser {
  std::string name;                  // stored with its count byte
  std::array<std::uint8_t, 4> flags{};
  std::optional<std::uint8_t> countByte = std::nullopt;  // overrides the count byte when set
};

struct TestMessage {
  std::int16_t number = 0;
  std::uint8_t board = 1;            // the index entry's board
  std::string recipient;
  std::uint8_t attribute = 0;
  std::optional<std::uint8_t> headerBoard = std::nullopt;     // header byte 26; defaults to board
  std::optional<std::int16_t> indexNumber = std::nullopt;     // index entry's number; defaults to number
  std::optional<std::uint8_t> recipientCount = std::nullopt;  // overrides the count byte when set
};

std::string userRecordBytes(const TestUser& user, int recordNumber = 1);
std::string messageHeaderBytes(const TestMessage& message, int recordNumber = 1);
std::string indexEntryBytes(const TestMessage& message);
/// Four bytes of MSGINFO.BBS with `highest` at offset 2.
std::string messageBaseInfoBytes(std::int16_t highest);

struct TestBoard {
  std::vector<TestUser> users;
  std::vector<TestMessage> messages;
  std::int16_t highest = 0;
  std::string areas = "1";        // ZARN.DAT contents
  std::string progress = " 0 \r\n";  // ZARN.IDX contents
};

/// The board of the fault tables: six users (three with A1), twelve
/// messages in boards 1 to 3, resuming at 103; seven headers to write back,
/// one of them already received.
TestBoard faultTableBoard();

/// One user with flag A1 and `count` messages to that user, numbered 1 on,
/// all in the listed board 1: a run marks every one.
TestBoard oneRecipientBoard(int count);

/// The bytes of USERS.BBS, MSGHDR.BBS, MSGIDX.BBS, MSGINFO.BBS, ZARN.DAT and ZARN.IDX, by name.
std::map<std::string, std::string> boardFiles(const TestBoard& board);
/// Writes those six files into dir.
void writeBoard(const std::string& dir, const TestBoard& board);

}  // namespace zarn::testing
