/*
 * Checks that the bind functions put the fields of each layout at the right bytes, and that reads
 * and marks through those fields reach them. One helper compares chosen fields with literal
 * offsets and widths; another demands that a layout covers its record without gap or overlap. Both
 * need only the bindings, not a record read. The other checks write small files with known bytes
 * and compare what the fields show. The board field spans two files: it is bound with the header
 * first and then moved to the index, and that order decides where it reads from.
 */
#include "msgbase/record_layouts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zarn {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

/// Fields sorted by offset must tile the record from 0 to its length.
void expectTiles(std::vector<const RecordField*> fields, int length) {
  // Callers list the named fields first and the rest after them, so the list does not arrive in
  // record order.
  std::sort(fields.begin(), fields.end(), [](auto* a, auto* b) { return a->offset() < b->offset(); });
  std::size_t next = 0;
  for (const RecordField* field : fields) {
    ASSERT_GT(field->width(), 0u) << "a field never bound";
    // next is where the previous field ended: a gap makes the offset larger, an overlap smaller.
    // After a name at 0 with width 36, the next field must start at 36.
    EXPECT_EQ(field->offset(), next);
    next = field->offset() + field->width();
  }
  EXPECT_EQ(next, static_cast<std::size_t>(length));
}

// Stores pointers into the layout, which must therefore outlive the list. N is deduced, so arrays
// of different sizes can be passed.
template <std::size_t N>
void addAll(std::vector<const RecordField*>& fields, const std::array<RecordField, N>& more) {
  for (const RecordField& field : more) fields.push_back(&field);
}

struct Place {
  const RecordField& field;
  std::size_t offset;
  std::size_t width;
};

void expectPlaces(std::initializer_list<Place> places) {
  for (const Place& p : places) {
    EXPECT_EQ(p.field.offset(), p.offset);
    EXPECT_EQ(p.field.width(), p.width) << "at offset " << p.offset;
  }
}

class RecordLayoutsTest : public ::testing::Test {
 protected:
  /// A record whose byte i is i + 1 (mod 256), so every offset shows.
  static std::string countingRecord(int length) {
    std::string bytes;
    // The longest record built here has 187 bytes, so no value repeats within it.
    for (int i = 0; i < length; ++i) bytes += static_cast<char>(i + 1);
    return bytes;
  }

  TempDir dir;
};

TEST_F(RecordLayoutsTest, UserRecordNameAndFlagsSitWhereTheBoardKeepsThem) {
  RecordFile file;
  UserRecord user;
  file.open(systemFileSystem(), dir.file("USERS.BBS"), UserRecord::kLength);
  bindUserRecord(file, user);
  // The name's 36 bytes are the count and room for 35 characters.
  expectPlaces({{user.name, 0, 36}, {user.flags, 120, 4}});
  std::vector<const RecordField*> all{&user.name, &user.flags};
  addAll(all, user.uninterpreted);
  expectTiles(all, UserRecord::kLength);
}

TEST_F(RecordLayoutsTest, UserFlagsByteForLetterCIsOffset122AndAZeroCountIsAnEmptyName) {
  std::string bytes = countingRecord(UserRecord::kLength);
  bytes[0] = '\0';
  writeFile(dir.file("USERS.BBS"), bytes);
  RecordFile file;
  UserRecord user;
  file.open(systemFileSystem(), dir.file("USERS.BBS"), UserRecord::kLength);
  bindUserRecord(file, user);
  file.readRecord(1);
  EXPECT_EQ(user.name.countedView(), "");
  EXPECT_EQ(user.flags.byteAt(3), 123);  // byte 122 holds 122 + 1
  EXPECT_EQ(user.flags.byteAt(1), 121);
  // The file holds one record, so record 2 reads as zeros and its count of 0 gives an empty name.
  file.readRecord(2);
  EXPECT_EQ(user.name.countedView(), "");
}

TEST_F(RecordLayoutsTest, MessageHeaderFieldsSitWhereTheBoardKeepsThem) {
  RecordFile file;
  MessageHeader header;
  RecordField board;
  file.open(systemFileSystem(), dir.file("MSGHDR.BBS"), MessageHeader::kLength);
  bindMessageHeader(file, header, board);
  expectPlaces({{header.number, 0, 2}, {header.attribute, 24, 1}, {board, 26, 1}, {header.recipient, 42, 36}});
  // board is not a member of MessageHeader but takes byte 26 of its record; left out, the tiling
  // check would find a gap there.
  std::vector<const RecordField*> all{&header.number, &header.attribute, &header.recipient, &board};
  addAll(all, header.uninterpreted);
  expectTiles(all, MessageHeader::kLength);
}

TEST_F(RecordLayoutsTest, TheBoardComesFromTheIndexNeverFromTheHeader) {
  std::string header1 = countingRecord(MessageHeader::kLength);
  std::string header2 = header1;
  // 7 and 9 differ from the boards in the index, 3 and 4, so a value leaking from a header would
  // be noticed.
  header1[26] = 7;
  header2[26] = 9;
  writeFile(dir.file("MSGHDR.BBS"), header1 + header2);
  // The length is explicit because the data contains zero bytes. Entry 1 is number 5 on board 3,
  // entry 2 is number 6 on board 4.
  writeFile(dir.file("MSGIDX.BBS"), std::string("\x05\x00\x03\x06\x00\x04", 6));

  RecordFile headers, index;
  MessageHeader header;
  MessageIndexEntry entry;
  headers.open(systemFileSystem(), dir.file("MSGHDR.BBS"), MessageHeader::kLength);
  // Must come before the index binding, which takes the board field over. The other way round, the
  // field would end up on byte 26 of the header.
  bindMessageHeader(headers, header, entry.board);
  index.open(systemFileSystem(), dir.file("MSGIDX.BBS"), MessageIndexEntry::kLength);
  bindMessageIndexEntry(index, entry);
  expectPlaces({{entry.number, 0, 2}, {entry.board, 2, 1}});

  headers.readRecord(1);
  index.readRecord(1);
  EXPECT_EQ(entry.board.byteValue(), 3);
  headers.readRecord(2);
  EXPECT_EQ(entry.board.byteValue(), 3);
  index.readRecord(2);
  EXPECT_EQ(entry.board.byteValue(), 4);
  EXPECT_EQ(entry.number.int16(), 6);
  index.readRecord(3);  // past the end of the index: board 0
  EXPECT_EQ(entry.board.byteValue(), 0);
}

TEST_F(RecordLayoutsTest, MarkingTheAttributeChangesOnlyByte24OfThatHeader) {
  std::string recipient = "\x28WILLIAM THE VERY LONG NAMED OPERATOR OF IT";  // count 40 > 35
  std::string record = countingRecord(MessageHeader::kLength);
  // The count byte 28h, or 40, and 35 characters fill the field, so the reader has to cap the
  // count at 35.
  record.replace(42, 36, recipient.substr(0, 36));
  record[0] = '\xFF';
  record[1] = '\xFF';
  const std::string original = record + record;
  writeFile(dir.file("MSGHDR.BBS"), original);

  RecordFile file;
  MessageHeader header;
  RecordField board;
  file.open(systemFileSystem(), dir.file("MSGHDR.BBS"), MessageHeader::kLength);
  bindMessageHeader(file, header, board);
  file.readRecord(2);
  EXPECT_EQ(header.number.int16(), -1);
  EXPECT_EQ(header.recipient.countedView(), recipient.substr(1, 35));
  EXPECT_EQ(header.attribute.byteValue(), 25);
  // The offset counts from 0 within the record, so this addresses byte 187 + 24 = 211 of the file.
  ASSERT_TRUE(file.setBitsInPlace(2, header.attribute.offset(), 0x10));

  std::string expected = original;
  expected[MessageHeader::kLength + 24] = static_cast<char>(25 | 0x10);
  EXPECT_EQ(readFile(dir.file("MSGHDR.BBS")), expected);
}

TEST_F(RecordLayoutsTest, MessageBaseInfoHighestIsTheSecondWordAndShortFilesReadZero) {
  struct Case {
    std::string contents;
    int highest;
  };
  // The bytes 90 01 make 0190h = 400. Of the eight-byte file only the first four count. In the
  // three-byte file the missing high byte reads as zero, which gives 5.
  const Case cases[] = {
      {std::string("\x01\x02\x90\x01", 4), 400},
      {std::string("\x01\x02\xFF\xFF" "more", 8), -1},
      {std::string("\x01\x02\x05", 3), 5},
      {"", 0},
  };
  for (const Case& c : cases) {
    writeFile(dir.file("MSGINFO.BBS"), c.contents);
    RecordFile file;
    MessageBaseInfo info;
    file.open(systemFileSystem(), dir.file("MSGINFO.BBS"), MessageBaseInfo::kLength);
    bindMessageBaseInfo(file, info);
    expectPlaces({{info.highest, 2, 2}});
    file.readRecord(1);
    // Closed before the value is taken, which works because a field keeps its last bytes.
    file.close();
    EXPECT_EQ(info.highest.int16(), c.highest);
  }
}

}  // namespace
}  // namespace zarn
