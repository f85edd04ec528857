// The files of a board's user file and Hudson message base, made from lists
// of users and messages so that every file agrees with the others; used by
// make_sample_board and the benchmark's make_big_board.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zarn::examples {

constexpr int kBoards = 200;          // MSGINFO.BBS and LASTREAD.BBS hold boards 1..200
constexpr int kMaxTextBlocks = 65535;  // a header's start block is an unsigned 16-bit number

// Bits of a header's attribute byte.
constexpr std::uint8_t kDeleted = 0x01;
constexpr std::uint8_t kPrivate = 0x08;
constexpr std::uint8_t kReceived = 0x10;
constexpr std::uint8_t kLocal = 0x40;

struct Message {
  std::int16_t number = 0;
  std::uint8_t board = 1;  // 1..200
  std::uint8_t attribute = kLocal;
  std::string to, from, subject;  // at most 35, 35 and 72 bytes
  std::string date = "01-01-95";  // MM-DD-YY
  std::string time = "00:00";     // HH:MM
  std::string text;               // lines, each ended by a CR
  std::int16_t replyTo = 0;       // the number of the message this one answers
  std::int16_t firstReply = 0;    // the number of the first answer to this one
  std::int16_t timesRead = 0;
};

struct User {
  std::string name, city;
  std::array<std::uint8_t, 4> flags{};
  std::int16_t security = 10;
  std::int16_t calls = 0;
  std::int16_t posted = 0;
  std::string lastDate = "01-01-95", lastTime = "00:00";
  std::array<std::int16_t, kBoards> lastRead{};  // [b - 1]: the last message read in board b, 0 for none
};

namespace detail {

inline void putInt16(std::string& record, std::size_t offset, int value) {
  const auto bits = static_cast<std::uint16_t>(value);
  record[offset] = static_cast<char>(bits & 0xFF);
  record[offset + 1] = static_cast<char>(bits >> 8);
}

/// A count byte and the text, in a field of `width` bytes; the rest stays zero.
inline void putText(std::string& record, std::size_t offset, std::size_t width, const std::string& text) {
  if (text.size() > width - 1) throw std::invalid_argument("\"" + text + "\" is longer than its field");
  record[offset] = static_cast<char>(text.size());
  std::copy(text.begin(), text.end(), record.begin() + static_cast<std::ptrdiff_t>(offset + 1));
}

inline std::string userRecord(const User& user) {
  std::string record(158, '\0');
  putText(record, 0, 36, user.name);
  putText(record, 36, 26, user.city);
  // 62: password, 78 and 91: two phone numbers, left empty.
  putText(record, 104, 6, user.lastTime);
  putText(record, 110, 9, user.lastDate);
  std::copy(user.flags.begin(), user.flags.end(), record.begin() + 120);
  putInt16(record, 128, user.posted);
  putInt16(record, 130, *std::max_element(user.lastRead.begin(), user.lastRead.end()));  // highest message read
  putInt16(record, 132, user.security);
  putInt16(record, 134, user.calls);
  putInt16(record, 148, 24);  // screen length
  return record;
}

inline std::string headerRecord(const Message& message, int startBlock, int blocks) {
  std::string record(187, '\0');
  putInt16(record, 0, message.number);
  putInt16(record, 2, message.replyTo);
  putInt16(record, 4, message.firstReply);
  putInt16(record, 6, message.timesRead);
  putInt16(record, 8, startBlock);
  putInt16(record, 10, blocks);
  // 12..23: net addresses and cost, all zero on a local board.
  record[24] = static_cast<char>(message.attribute);
  record[26] = static_cast<char>(message.board);
  putText(record, 27, 6, message.time);
  putText(record, 33, 9, message.date);
  putText(record, 42, 36, message.to);
  putText(record, 78, 36, message.from);
  putText(record, 114, 73, message.subject);
  return record;
}

}  // namespace detail

/// A header's date (MM-DD-YY) and time (HH:MM), `minutes` after midnight on 1 January 1995.
inline std::pair<std::string, std::string> postedAt(long minutes) {
  long day = minutes / (24 * 60);
  int year = 1995, month = 1;
  auto leap = [](int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); };
  for (; day >= (leap(year) ? 366 : 365); ++year) day -= leap(year) ? 366 : 365;
  const int monthDays[] = {31, leap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (; day >= monthDays[month - 1]; ++month) day -= monthDays[month - 1];
  auto two = [](long n) { return std::string{static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)}; };
  return {two(month) + "-" + two(day + 1) + "-" + two(year % 100), two(minutes / 60 % 24) + ":" + two(minutes % 60)};
}

/// USERS.BBS, LASTREAD.BBS, MSGHDR.BBS, MSGIDX.BBS, MSGTOIDX.BBS, MSGTXT.BBS
/// and MSGINFO.BBS, by name. Messages come in ascending number order; a
/// deleted one keeps its header and text but is -1 in MSGIDX.BBS,
/// "* Deleted *" in MSGTOIDX.BBS and left out of MSGINFO.BBS's counts.
inline std::map<std::string, std::string> messageBaseFiles(const std::vector<User>& users,
                                                           const std::vector<Message>& messages) {
  std::string usersFile, lastRead;
  for (const User& user : users) {
    usersFile += detail::userRecord(user);
    std::string record(2 * kBoards, '\0');
    for (std::size_t b = 0; b < kBoards; ++b) detail::putInt16(record, 2 * b, user.lastRead[b]);
    lastRead += record;
  }

  std::string headers, index, toIndex, text, info(6 + 2 * kBoards, '\0');
  int lowest = 0, highest = 0, total = 0, previous = 0;
  std::array<int, kBoards> onBoard{};
  for (const Message& message : messages) {
    if (message.board < 1 || message.board > kBoards) throw std::invalid_argument("a board outside 1..200");
    if (message.number <= previous) throw std::invalid_argument("message numbers not ascending");
    previous = message.number;
    const int startBlock = static_cast<int>(text.size() / 256);
    int blocks = 0;
    for (std::size_t at = 0; at < message.text.size(); at += 255, ++blocks) {
      std::string block(256, '\0');
      detail::putText(block, 0, 256, message.text.substr(at, 255));
      text += block;
    }
    if (startBlock + blocks > kMaxTextBlocks) throw std::invalid_argument("more text than 65535 blocks");
    headers += detail::headerRecord(message, startBlock, blocks);
    const bool deleted = (message.attribute & kDeleted) != 0;
    std::string entry(3, '\0');
    detail::putInt16(entry, 0, deleted ? -1 : message.number);
    entry[2] = static_cast<char>(message.board);
    index += entry;
    std::string recipient(36, '\0');
    detail::putText(recipient, 0, 36, deleted ? "* Deleted *" : message.to);
    toIndex += recipient;
    if (deleted) continue;
    if (total++ == 0) lowest = message.number;
    highest = message.number;
    ++onBoard[message.board - 1u];
  }
  detail::putInt16(info, 0, lowest);
  detail::putInt16(info, 2, highest);
  detail::putInt16(info, 4, total);
  for (std::size_t b = 0; b < kBoards; ++b) detail::putInt16(info, 6 + 2 * b, onBoard[b]);

  return {{"USERS.BBS", usersFile}, {"LASTREAD.BBS", lastRead}, {"MSGHDR.BBS", headers}, {"MSGIDX.BBS", index},
          {"MSGTOIDX.BBS", toIndex}, {"MSGTXT.BBS", text},  {"MSGINFO.BBS", info}};
}

}  // namespace zarn::examples
