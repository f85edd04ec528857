/*
 * Drives the marking pass over small boards and compares the header file, the screen and the
 * outcome with what is expected. Both fixtures build the header and index files from one list of
 * messages, keep the header bytes as they were, and bind fresh records for each run. The first
 * works on real files in a temporary directory; the second on an in-memory file system, where
 * calls can be cut short, interrupted or failed, or another program's change slipped in before a
 * chosen read. A plain nested-loop model serves as reference for random boards.
 */
#include "marking/marking_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "base/printed_number.h"
#include "base/run_error.h"
#include "base/upper_case.h"
#include "support/file_system_fake.h"
#include "support/board_fixture.h"
#include "support/screen_text.h"
#include "support/temp_dir.h"

namespace zarn {
namespace {

using testing::TestMessage;

/// A line of numbers in 14-column print zones, as it reads on the screen.
std::string zoneLine(std::initializer_list<long> numbers) {
  std::string line;
  for (const long n : numbers) {
    // Pads to the next multiple of 14: a length of 5 gives (5 + 13) / 14 = 1 zone, so 14, while a
    // length of 0 or 14 stays as it is.
    line.resize(((line.size() + 13) / 14) * 14, ' ');
    line += numberText(n);
  }
  // The blanks after the last number go, to compare with a screen line; for an empty list npos + 1
  // is 0, so the result is empty.
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

class MarkingPassTest : public ::testing::Test {
 protected:
  // Header and index records are written in the same order, so message i stands at record i + 1 of
  // both files. before_ keeps the headers as written, the baseline that changedRecords compares
  // with.
  void writeMessages(const std::vector<TestMessage>& messages) {
    before_.clear();
    std::string index;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      before_ += testing::messageHeaderBytes(messages[i], static_cast<int>(i + 1));
      index += testing::indexEntryBytes(messages[i]);
    }
    testing::writeFile(dir_.file("MSGHDR.BBS"), before_);
    testing::writeFile(dir_.file("MSGIDX.BBS"), index);
  }

  // The fields of header and entry are bound to the two files, so the record reads inside the pass
  // refresh them. Both files are local and gone when run returns; the tests then read the bytes
  // from disk.
  MarkingOutcome run(const FlaggedNames& names, const AreaList& areas, std::int16_t start = 1) {
    RecordFile headers, index;
    MessageHeader header;
    MessageIndexEntry entry;
    headers.open(systemFileSystem(), dir_.file("MSGHDR.BBS"), MessageHeader::kLength);
    bindMessageHeader(headers, header, entry.board);
    index.open(systemFileSystem(), dir_.file("MSGIDX.BBS"), MessageIndexEntry::kLength);
    bindMessageIndexEntry(index, entry);
    return runMarkingPass(headers, header, index, entry, names, areas, start, console_);
  }

  std::string headersNow() const { return testing::readFile(dir_.file("MSGHDR.BBS")); }
  std::string line(int n) const { return console_.line(n); }

  /// Record numbers (from 1) whose header bytes differ from before, checking
  /// that nothing but the received bit of byte 24 changed.
  std::vector<int> changedRecords() const {
    // An offset splits into record and byte: 585 is 3 * 187 + 24, the attribute of record 4. A
    // header that already had the received bit does not show up here, so outcome.marked can be
    // larger than this list.
    const std::string now = headersNow();
    EXPECT_EQ(now.size(), before_.size());
    std::vector<int> changed;
    for (std::size_t i = 0; i < std::min(now.size(), before_.size()); ++i) {
      if (now[i] == before_[i]) continue;
      EXPECT_EQ(i % 187, 24u) << "byte " << i << " changed";
      EXPECT_EQ(static_cast<unsigned char>(now[i]), static_cast<unsigned char>(before_[i]) | ReceivedBit);
      changed.push_back(static_cast<int>(i / 187) + 1);
    }
    return changed;
  }

  testing::TempDir dir_;
  testing::ShownConsole console_;
  std::string before_;
};

TEST_F(MarkingPassTest, MarksMailToFlaggedUsersInListedBoardsAndPrintsInZones) {
  std::vector<TestMessage> messages;
  // The inserts below put 103 at record 3 and 104 at record 5, so the numbers marked stand at
  // records 1, 2, 4, 6, 7 and 8.
  const std::int16_t marked[] = {101, 102, 107, 230, 231, 233};
  for (std::int16_t n : marked) messages.push_back({n, 3, "Sysop Two"});
  messages.insert(messages.begin() + 2, TestMessage{103, 4, "Sysop Two"});   // board not listed
  messages.insert(messages.begin() + 4, TestMessage{104, 3, "Someone Else"});
  messages.push_back({240, 0, "Sysop Two"});                                  // board 0 ends the pass
  messages.push_back({241, 3, "Sysop Two"});
  writeMessages(messages);

  const MarkingOutcome outcome = run({"SYSOP TWO"}, {1, 3});
  EXPECT_EQ(outcome.marked, 6);
  EXPECT_EQ(outcome.lastExamined, 233);
  EXPECT_EQ(changedRecords(), (std::vector<int>{1, 2, 4, 6, 7, 8}));
  EXPECT_EQ(line(1), "Setting received bits...");
  EXPECT_EQ(line(2), zoneLine({101, 102, 107, 230, 231}));
  EXPECT_EQ(line(2).substr(56, 4), " 231");
  EXPECT_EQ(line(3), " 233");
  EXPECT_EQ(line(4), "Finished - 6 messages set to received.");
  EXPECT_EQ(console_.cursor().line, 5);
}

TEST_F(MarkingPassTest, NothingMarkedLeavesAnEmptyLineBeforeTheCount) {
  writeMessages({{5, 1, "nobody"}, {6, 2, "nobody"}});
  const MarkingOutcome outcome = run({"SYSOP"}, {1, 2});
  EXPECT_EQ(outcome.marked, 0);
  EXPECT_EQ(outcome.lastExamined, 6);
  EXPECT_EQ(line(2), "");
  EXPECT_EQ(line(3), "Finished - 0 messages set to received.");
  EXPECT_TRUE(changedRecords().empty());
}

TEST_F(MarkingPassTest, EmptyIndexExaminesNothing) {
  // With no index entries the first board reads as 0, so the loop is never entered and the outcome
  // keeps its zeros.
  writeMessages({});
  const MarkingOutcome outcome = run({"SYSOP"}, {1});
  EXPECT_EQ(outcome.lastExamined, 0);
  EXPECT_EQ(line(3), "Finished - 0 messages set to received.");
  EXPECT_EQ(headersNow(), "");
}

TEST_F(MarkingPassTest, FifthNumberEndsTheLineSoTheCountFollowsAnEmptyLine) {
  std::vector<TestMessage> messages;
  for (std::int16_t n = 1; n <= 5; ++n) messages.push_back({n, 1, "sysop"});
  writeMessages(messages);
  run({"SYSOP"}, {1});
  EXPECT_EQ(line(2), zoneLine({1, 2, 3, 4, 5}));
  EXPECT_EQ(line(3), "");
  EXPECT_EQ(line(4), "Finished - 5 messages set to received.");
}

TEST_F(MarkingPassTest, RecipientMatchIsExactAfterUpperCasing) {
  // Record 6 holds 13 characters but counts 10, and only the counted ones are compared. Record 3
  // fails on its blank, as nothing is trimmed.
  writeMessages({{1, 1, "john smith"},
                 {2, 1, "JoHn SmItH"},
                 {3, 1, "John Smith "},   // trailing blank counts
                 {4, 1, "John Smit"},
                 {5, 1, "", 0, std::nullopt, std::nullopt, 0},  // count byte 0
                 {6, 1, "John Smithson", 0, std::nullopt, std::nullopt, 10}});  // count 10: "John Smith"
  const MarkingOutcome outcome = run({"JOHN SMITH"}, {1});
  EXPECT_EQ(changedRecords(), (std::vector<int>{1, 2, 6}));
  EXPECT_EQ(outcome.marked, 3);
}

TEST_F(MarkingPassTest, BoardComesFromTheIndexNotTheHeader) {
  // Each message disagrees with its index entry in one field. Index board 7 is marked although the
  // header says 9, index board 9 is not although the header says 7, and the number shown and
  // handed on is the header's 30, not the index's 99.
  TestMessage inListedBoard{1, 7, "sysop"};
  inListedBoard.headerBoard = 9;
  TestMessage inOtherBoard{2, 9, "sysop"};
  inOtherBoard.headerBoard = 7;
  TestMessage numbersDiffer{30, 7, "sysop"};
  numbersDiffer.indexNumber = 99;
  writeMessages({inListedBoard, inOtherBoard, numbersDiffer});
  const MarkingOutcome outcome = run({"SYSOP"}, {7});
  EXPECT_EQ(changedRecords(), (std::vector<int>{1, 3}));
  EXPECT_EQ(line(2), zoneLine({1, 30}));
  EXPECT_EQ(outcome.lastExamined, 30);
}

TEST_F(MarkingPassTest, DuplicateNamesMarkTwiceRepeatedBoardsOnce) {
  writeMessages({{10, 5, "Twin"}, {11, 6, "Twin"}});
  // The name counts twice, so message 10 is printed and counted twice, while the second mark sets
  // a bit already set. The area list is a set and holds board 5 once.
  const MarkingOutcome outcome = run({"TWIN", "OTHER", "TWIN"}, {5, 5, 5});
  EXPECT_EQ(outcome.marked, 2);
  EXPECT_EQ(line(2), zoneLine({10, 10}));
  EXPECT_EQ(changedRecords(), std::vector<int>{1});
}

TEST_F(MarkingPassTest, AlreadyReceivedIsWrittenBackUnchangedAndCounted) {
  // 0x11 already has bit 10h and keeps its value but still counts; 0xEF lacks just that bit and
  // becomes 0xFF.
  writeMessages({{1, 1, "sysop", 0x10 | 0x01}, {2, 1, "sysop", 0xEF}});
  const MarkingOutcome outcome = run({"SYSOP"}, {1});
  EXPECT_EQ(outcome.marked, 2);
  EXPECT_EQ(changedRecords(), std::vector<int>{2});
  EXPECT_EQ(static_cast<unsigned char>(headersNow()[187 + 24]), 0xFF);
}

TEST_F(MarkingPassTest, AreaEntriesOutsideOneTo255NeverMatch) {
  writeMessages({{1, 1, "sysop"}, {2, 255, "sysop"}, {3, 44, "sysop"}});
  // 257 and -255 would become 1, and 300 would become 44, if cut to a byte, so the messages on
  // boards 1 and 44 show that no such cut happens; 255 is the highest board that matches.
  const MarkingOutcome outcome = run({"SYSOP"}, {0, -1, 256, 257, 300, -255, 255});
  EXPECT_EQ(changedRecords(), std::vector<int>{2});
  EXPECT_EQ(outcome.marked, 1);
}

TEST_F(MarkingPassTest, EmptyAreaListExaminesAllAndMarksNothing) {
  writeMessages({{1, 1, "sysop"}, {-2, 1, "sysop"}});
  // With no board listed the pass still walks to the end, so the last number examined is -2 and
  // not 0.
  const MarkingOutcome outcome = run({"SYSOP"}, {});
  EXPECT_EQ(outcome.marked, 0);
  EXPECT_EQ(outcome.lastExamined, -2);
}

TEST_F(MarkingPassTest, StartsAtTheStartRecord) {
  writeMessages({{1, 1, "sysop"}, {2, 1, "sysop"}, {3, 1, "sysop"}});
  const MarkingOutcome outcome = run({"SYSOP"}, {1}, 2);
  EXPECT_EQ(changedRecords(), (std::vector<int>{2, 3}));
  EXPECT_EQ(outcome.lastExamined, 3);
}

TEST_F(MarkingPassTest, NegativeNumbersArePrintedAndHandedOn) {
  writeMessages({{-1, 1, "sysop"}});
  const MarkingOutcome outcome = run({"SYSOP"}, {1});
  EXPECT_EQ(line(2), "-1");
  EXPECT_EQ(outcome.lastExamined, -1);
}

TEST_F(MarkingPassTest, HeaderFileShorterThanIndexReadsAsUnaddressedZeros) {
  writeMessages({{8, 1, "sysop"}, {9, 1, "sysop"}});
  std::string index = testing::readFile(dir_.file("MSGIDX.BBS"));
  // The third entry has no header behind it: the header reads as zeros, so its empty recipient
  // matches nothing and its number 0 is handed on instead of the index's 77. The file must not
  // grow by being read.
  index += testing::indexEntryBytes({77, 1, "x"});
  testing::writeFile(dir_.file("MSGIDX.BBS"), index);
  const MarkingOutcome outcome = run({"SYSOP"}, {1});
  EXPECT_EQ(outcome.marked, 2);
  EXPECT_EQ(outcome.lastExamined, 0);
  EXPECT_EQ(headersNow().size(), 2u * 187);
}

TEST_F(MarkingPassTest, RecordCounterPastTheLimitIsAnErrorAfterEverythingBefore) {
  // 32767 entries in board 1, none of board 0: record 32768 cannot be read.
  std::string index;
  const std::string entry = testing::indexEntryBytes({1, 1, ""});
  for (int i = 0; i < 32767; ++i) index += entry;
  testing::writeFile(dir_.file("MSGIDX.BBS"), index);
  // Zeroed headers have an empty recipient, so only the last of the 32767, at offset 187 * 32766,
  // can match. Its mark is in the file before the counter wraps to -32768 and the read fails, so
  // it outlasts the error.
  std::string headers(187 * 32767, '\0');
  const std::string last = testing::messageHeaderBytes({500, 1, "sysop"});
  headers.replace(187 * 32766, 187, last);
  testing::writeFile(dir_.file("MSGHDR.BBS"), headers);
  EXPECT_THROW(run({"SYSOP"}, {1}), RunError);
  EXPECT_EQ(static_cast<unsigned char>(headersNow()[187 * 32766 + 24]), last[24] | ReceivedBit);
}

/// The pass as the literal loops describe it: every name in turn, then the
/// area list from its start, first match only.
struct LiteralResult {
  std::vector<std::int16_t> printed;
  std::int16_t lastExamined = 0;
  int duplicateNameMarks = 0;   // marks that came from a second copy of a name
  int repeatedBoardMatches = 0; // marks whose board stands more than once in the list
};

// Reference for the random test: it changes headers as the pass should change the file. start
// counts from 0 here, from 1 in run. Running off the end of messages stands for an index read past
// its end, which yields board 0.
LiteralResult literalPass(const std::vector<TestMessage>& messages, std::size_t start, const FlaggedNames& names,
                          const std::vector<std::int16_t>& areas, std::string& headers) {
  LiteralResult result;
  for (std::size_t r = start; r < messages.size() && messages[r].board != 0; ++r) {
    const TestMessage& m = messages[r];
    const std::string recipient = upperCase(m.recipient.substr(0, 35));
    int copies = 0;
    for (std::size_t n = 0; n < names.size(); ++n) {
      if (names[n] != recipient) continue;
      for (const std::int16_t area : areas) {
        if (area != m.board) continue;
        result.printed.push_back(m.number);
        headers[r * 187 + 24] = static_cast<char>(headers[r * 187 + 24] | ReceivedBit);
        if (++copies > 1) ++result.duplicateNameMarks;
        if (std::count(areas.begin(), areas.end(), area) > 1) ++result.repeatedBoardMatches;
        // Stops at the first equal board, so a repeated one gives no second mark; the names loop
        // goes on, so a repeated name does.
        break;
      }
    }
    result.lastExamined = m.number;
  }
  return result;
}

TEST_F(MarkingPassTest, MatchesTheLiteralLoopsOnRandomBoards) {
  std::mt19937 random(20261222);
  // Names equal after upper-casing, near misses, code-page-437 letters, the
  // empty recipient, one that fills the field and one whose count byte
  // exceeds the field's room.
  const std::vector<std::string> people = {
      "Ann", "ann", "Bob Ray", "bob ray ", "\x84sa", "\x8Esa", "Cy", "", "Fran\x87ois Dubois-Lindqvist",
      "FRAN\x80OIS DUBOIS-LINDQVIST", std::string(35, 'q'), std::string(35, 'Q') + "tail beyond the field"};
  int duplicateNameMarks = 0, repeatedBoardMatches = 0;
  for (int round = 0; round < 60; ++round) {
    std::vector<TestMessage> messages;
    const int count = 1 + static_cast<int>(random() % 120);
    for (int i = 0; i < count; ++i) {
      TestMessage m;
      // The draw covers -35000 to 34999; values beyond 16 bits wrap, so 34999 becomes -30537.
      m.number = static_cast<std::int16_t>(random() % 70000 - 35000);
      // About one message in 25 gets board 0 and ends the pass early, unless the next line turns
      // it into 255.
      m.board = static_cast<std::uint8_t>(random() % 25 == 0 ? 0 : 1 + random() % 8);
      if (random() % 30 == 0) m.board = 255;
      m.recipient = people[random() % people.size()];
      m.attribute = static_cast<std::uint8_t>(random() % 256);
      m.headerBoard = static_cast<std::uint8_t>(random() % 256);
      messages.push_back(m);
    }
    // Flagged names as the user scan holds them: upper-cased, at most 35
    // characters, never empty; a copy of one of them in most rounds.
    std::vector<std::string> held;
    for (int i = 0, n = static_cast<int>(random() % 6) + 1; i < n; ++i) {
      const std::string& person = people[random() % people.size()];
      if (!person.empty()) held.push_back(upperCase(person.substr(0, 35)));
    }
    // The next line takes remainders by held.size(), so the list must not be empty.
    if (held.empty()) held.push_back("CY");
    if (random() % 3 != 0) held.insert(held.begin() + static_cast<long>(random() % held.size()), held[random() % held.size()]);
    FlaggedNames names;
    for (const std::string& name : held) names.add(name);
    std::vector<std::int16_t> numbers;  // the list as the file holds it
    // Gives -1 to 8, so some entries name no board; a repeat may follow, which areas drops but the
    // model sees in numbers.
    for (int i = 0, n = static_cast<int>(random() % 6); i < n; ++i) numbers.push_back(static_cast<std::int16_t>(random() % 10 - 1));
    if (random() % 4 == 0) numbers.push_back(255);
    if (!numbers.empty() && random() % 2 == 0) numbers.push_back(numbers[random() % numbers.size()]);
    AreaList areas;
    for (const std::int16_t number : numbers) areas.add(number);
    const std::size_t start = random() % 4 == 0 ? random() % messages.size() : 0;

    writeMessages(messages);
    std::string expectedHeaders = before_;
    const LiteralResult expected = literalPass(messages, start, names, numbers, expectedHeaders);
    duplicateNameMarks += expected.duplicateNameMarks;
    repeatedBoardMatches += expected.repeatedBoardMatches;
    testing::ShownConsole expectedConsole;
    console_.clearScreen();
    const MarkingOutcome outcome = run(names, areas, static_cast<std::int16_t>(start + 1));

    // The expected screen comes from the same console calls, so zones, line breaks and any
    // scrolling match without being worked out here.
    expectedConsole.clearScreen();
    expectedConsole.writeText("Setting received bits...");
    expectedConsole.lineEnd();
    for (std::int16_t n : expected.printed) {
      expectedConsole.writeNumber(n);
      expectedConsole.nextZone();
    }
    expectedConsole.lineEnd();
    expectedConsole.writeText("Finished -");
    expectedConsole.writeNumber(static_cast<long>(expected.printed.size()));
    expectedConsole.writeText("messages set to received.");
    expectedConsole.lineEnd();

    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(headersNow(), expectedHeaders);
    EXPECT_EQ(outcome.marked, static_cast<long>(expected.printed.size()));
    EXPECT_EQ(outcome.lastExamined, expected.lastExamined);
    EXPECT_EQ(console_.lines(), expectedConsole.lines());
  }
  // The boards must have exercised both rules, or the comparison proves little.
  EXPECT_GT(duplicateNameMarks, 20);
  EXPECT_GT(repeatedBoardMatches, 20);
}

/// The pass on an in-memory board whose calls can be cut short, interrupted,
/// failed, or preceded by another program's changes.
class MarkingPassFaultTest : public ::testing::Test {
 protected:
  using Call = FakeFileSystem::Call;

  /// Messages 1..n in board 1; those to "Sysop" are marked.
  void putMessages(const std::vector<TestMessage>& messages) {
    std::string headers, index;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      headers += testing::messageHeaderBytes(messages[i], static_cast<int>(i + 1));
      index += testing::indexEntryBytes(messages[i]);
    }
    files_.putFile("MSGHDR.BBS", headers);
    files_.putFile("MSGIDX.BBS", index);
    before_ = headers;
  }

  MarkingOutcome run() {
    RecordFile headers, index;
    MessageHeader header;
    MessageIndexEntry entry;
    headers.open(files_, "MSGHDR.BBS", MessageHeader::kLength);
    bindMessageHeader(headers, header, entry.board);
    index.open(files_, "MSGIDX.BBS", MessageIndexEntry::kLength);
    bindMessageIndexEntry(index, entry);
    return runMarkingPass(headers, header, index, entry, {"SYSOP"}, {1}, 1, console_);
  }

  /// The headers as before with the received bit set in the records given.
  std::string marked(std::initializer_list<int> records) const {
    std::string expected = before_;
    for (const int r : records) expected[static_cast<std::size_t>(r - 1) * 187 + 24] |= ReceivedBit;
    return expected;
  }

  const std::string& headersNow() const { return files_.contents("MSGHDR.BBS"); }
  std::string line(int n) const { return console_.line(n); }

  FakeFileSystem files_;
  testing::ShownConsole console_;
  std::string before_;
};

// Records 1 and 3 match SYSOP and record 2 does not, so an undisturbed run makes two marks. Record
// 3 starts with 0x40, which shows whether other attribute bits survive.
const std::vector<TestMessage> kThreeMessages = {{1, 1, "Sysop"}, {2, 1, "Other"}, {3, 1, "sysop", 0x40}};

TEST_F(MarkingPassFaultTest, WritesOneByteAtTheAttributeAndNothingElse) {
  putMessages(kThreeMessages);
  const MarkingOutcome outcome = run();
  EXPECT_EQ(outcome.marked, 2);
  EXPECT_EQ(headersNow(), marked({1, 3}));
  std::vector<std::pair<std::uint64_t, std::size_t>> writes;
  // One write of one byte per mark, at offsets 24 and 398: a write of the whole record would put
  // old bytes back over another program's.
  for (const auto& call : files_.log())
    if (call.call == Call::WriteAt) writes.emplace_back(call.offset, call.size);
  EXPECT_EQ(writes, (std::vector<std::pair<std::uint64_t, std::size_t>>{{24, 1}, {2 * 187 + 24, 1}}));
}

TEST_F(MarkingPassFaultTest, CallsCutShortOrInterruptedStillChangeOnlyTheReceivedBit) {
  // ReadAt calls on MSGHDR.BBS: 1 reads record 1, 2 re-reads its byte 24,
  // 3 and 4 read records 2 and 3, 5 re-reads byte 24 of record 3.
  const FaultCase cases[] = {
      {"header read short in mid-file", [](FakeFileSystem& f) { f.shortenCall(Call::ReadAt, "MSGHDR.BBS", 3, 100); }},
      {"header read short twice over", [](FakeFileSystem& f) { f.shortenCall(Call::ReadAt, "MSGHDR.BBS", 1, 1, 5); }},
      {"index read short", [](FakeFileSystem& f) { f.shortenCall(Call::ReadAt, "MSGIDX.BBS", 1, 2); }},
      {"header read interrupted", [](FakeFileSystem& f) { f.interruptCall(Call::ReadAt, "MSGHDR.BBS", 1, 3); }},
      {"fresh read interrupted", [](FakeFileSystem& f) { f.interruptCall(Call::ReadAt, "MSGHDR.BBS", 2); }},
      {"index read interrupted", [](FakeFileSystem& f) { f.interruptCall(Call::ReadAt, "MSGIDX.BBS", 2, 2); }},
      {"mark write interrupted", [](FakeFileSystem& f) { f.interruptCall(Call::WriteAt, "MSGHDR.BBS", 1, 2); }},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A new file system per case, so call numbers start from 1 and no fault is left over from the
    // case before.
    files_ = FakeFileSystem();
    putMessages(kThreeMessages);
    c.arm(files_);
    const MarkingOutcome outcome = run();
    // Proves the fault struck; a case aimed at a call that is never made would otherwise pass
    // untested.
    EXPECT_GT(files_.faultsTaken(), 0);
    EXPECT_EQ(outcome.marked, 2);
    EXPECT_EQ(headersNow(), marked({1, 3}));
    EXPECT_EQ(line(2), zoneLine({1, 3}));
  }
}

TEST_F(MarkingPassFaultTest, FailedOrPartialWritesEndThePassWithOnlyEarlierMarks) {
  // Each fault hits record 3: the second write is its mark and the fifth header read its fresh
  // check, so the mark on record 1 is already in the file and stays.
  const FaultCase cases[] = {
      {"mark write accepted in part", [](FakeFileSystem& f) { f.shortenCall(Call::WriteAt, "MSGHDR.BBS", 2, 0); }},
      {"mark write fails", [](FakeFileSystem& f) {
         f.failCall(Call::WriteAt, "MSGHDR.BBS", 2, std::make_error_code(std::errc::no_space_on_device));
       }},
      {"fresh read fails", [](FakeFileSystem& f) {
         f.failCall(Call::ReadAt, "MSGHDR.BBS", 5, std::make_error_code(std::errc::io_error));
       }},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.label);
    files_ = FakeFileSystem();
    putMessages(kThreeMessages);
    c.arm(files_);
    EXPECT_THROW(run(), RunError);
    EXPECT_EQ(headersNow(), marked({1}));
  }
}

TEST_F(MarkingPassFaultTest, AnotherWritersChangesMeanwhileSurviveTheMark) {
  putMessages(kThreeMessages);
  // Between reading record 3 and marking it, another program rewrites all
  // of it but the number and the recipient and sets bit 01h of the attribute; it also marks
  // record 2 received, which ZARN never read again.
  files_.beforeCall(Call::ReadAt, "MSGHDR.BBS", 5, [this] {
    std::string& bytes = files_.contents("MSGHDR.BBS");
    // Flips bytes 2 to 186 of record 3 except the attribute (24) and bytes 42 to 47, the count
    // byte and the five letters of sysop: what the check compares must stay, or no mark would be
    // made.
    for (std::size_t i = 2 * 187 + 2; i < 3 * 187; ++i)
      if (i != 2 * 187 + 24 && (i < 2 * 187 + 42 || i >= 2 * 187 + 48)) bytes[i] = static_cast<char>(~bytes[i]);
    bytes[2 * 187 + 24] |= 0x01;
    bytes[187 + 24] |= 0x08;
  });
  const std::string expectedBefore = [this] {
    std::string bytes = before_;
    for (std::size_t i = 2 * 187 + 2; i < 3 * 187; ++i)
      if (i != 2 * 187 + 24 && (i < 2 * 187 + 42 || i >= 2 * 187 + 48)) bytes[i] = static_cast<char>(~bytes[i]);
    bytes[2 * 187 + 24] |= 0x01;
    bytes[187 + 24] |= 0x08;
    return bytes;
  }();
  const MarkingOutcome outcome = run();
  EXPECT_EQ(files_.faultsTaken(), 1);
  EXPECT_EQ(outcome.marked, 2);
  std::string expected = expectedBefore;
  expected[24] |= ReceivedBit;
  expected[2 * 187 + 24] |= ReceivedBit;
  EXPECT_EQ(headersNow(), expected);
  // 0x40 was there, 0x01 came from the other program and 0x10 from the mark: together 0x51.
  EXPECT_EQ(static_cast<unsigned char>(headersNow()[2 * 187 + 24]), 0x40 | 0x01 | ReceivedBit);
}

TEST_F(MarkingPassFaultTest, AFileShortenedMeanwhileIsNeverGrownBack) {
  struct Case {
    const char* label;
    std::size_t keptBytes;   // MSGHDR.BBS cut to this size before record 3 is marked
    long marked;
  };
  // Record 3 starts at 374. A size of 398 ends just before its attribute and 399 just after it,
  // short of the recipient; 422 ends with the recipient's last letter (42 + 1 + 5 = 48 bytes),
  // which is enough for the mark though the record is incomplete.
  const Case cases[] = {
      {"truncated to nothing", 0, 1},
      {"packed to two records", 2 * 187, 1},
      {"record 3 kept up to its attribute byte", 2 * 187 + 24, 1},
      {"record 3 kept past its attribute byte, not its recipient", 2 * 187 + 25, 1},
      {"record 3 kept up to the end of its recipient", 2 * 187 + 48, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    files_ = FakeFileSystem();
    console_.clearScreen();
    putMessages(kThreeMessages);
    files_.beforeCall(Call::ReadAt, "MSGHDR.BBS", 5, [&] { files_.contents("MSGHDR.BBS").resize(c.keptBytes); });
    const MarkingOutcome outcome = run();
    EXPECT_EQ(outcome.marked, c.marked);
    // Both numbers were shown before their marks; the count leaves the lost one out.
    EXPECT_EQ(line(2), zoneLine({1, 3}));
    EXPECT_EQ(line(3), "Finished - " + std::to_string(c.marked) + " messages set to received.");
    std::string expected = marked(c.marked == 2 ? std::initializer_list<int>{1, 3} : std::initializer_list<int>{1});
    // Cut to the same size, so a file grown by the mark fails here. At 0 bytes the mark on record
    // 1 is gone with the file, yet it was written and stays counted.
    expected.resize(c.keptBytes);
    EXPECT_EQ(headersNow(), expected);
  }
}

TEST_F(MarkingPassFaultTest, ABoardPackedMeanwhileGetsNoStaleRecord) {
  // Before record 3 is marked, the board is packed: record 2 is deleted and
  // record 3 moves up, a new message 4 to someone else takes record 3's place.
  putMessages(kThreeMessages);
  const std::string newcomer = testing::messageHeaderBytes({4, 1, "Someone", 0x02}, 3);
  files_.beforeCall(Call::ReadAt, "MSGHDR.BBS", 5, [&] {
    std::string& bytes = files_.contents("MSGHDR.BBS");
    bytes = bytes.substr(0, 187) + bytes.substr(2 * 187, 187) + newcomer;
  });
  const MarkingOutcome outcome = run();
  // The message moved to record 2 stays unmarked: the pass checks only the place it had read and
  // does not search for it.
  std::string expected = before_.substr(0, 187) + before_.substr(2 * 187, 187) + newcomer;
  expected[24] |= ReceivedBit;  // record 3's place holds message 4 now: nothing is written there
  EXPECT_EQ(headersNow(), expected);
  EXPECT_EQ(outcome.marked, 1);
  EXPECT_EQ(line(2), zoneLine({1, 3}));
  EXPECT_EQ(line(3), "Finished - 1 messages set to received.");
}

TEST_F(MarkingPassFaultTest, AHeaderThatIsNoLongerTheMatchedMessageIsNotMarked) {
  // What another program leaves in record 3's place before its mark; only
  // the message number and the recipient's counted bytes decide.
  struct Case {
    const char* label;
    std::function<void(std::string&)> change;  // on record 3's 187 bytes
    long marked;
  };
  // The record holds number 3 in bytes 0 and 1, count 5 in byte 42 and sysop from byte 43. Turning
  // s into S leaves the same name after upper-casing, yet the check compares raw bytes and
  // refuses; bytes 48 and 77 lie past the count and do not matter.
  const Case cases[] = {
      {"another number", [](std::string& r) { r[0] = 9; }, 1},
      {"the number's high byte", [](std::string& r) { r[1] = 1; }, 1},
      {"another recipient of the same length", [](std::string& r) { r[43] = 'S'; }, 1},
      {"a recipient one shorter", [](std::string& r) { r[42] = 4; }, 1},
      {"a recipient one longer", [](std::string& r) { r[42] = 6; r[48] = 'x'; }, 1},
      {"bytes past the recipient's count", [](std::string& r) { r[42 + 1 + 5] = 'x'; r[42 + 35] = 'y'; }, 2},
      {"subject, date and board", [](std::string& r) { r[26] = 7; r[100] = 'z'; r[186] = 'z'; }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    files_ = FakeFileSystem();
    console_.clearScreen();
    putMessages(kThreeMessages);
    std::string changed = before_;
    std::string record = changed.substr(2 * 187, 187);
    c.change(record);
    changed.replace(2 * 187, 187, record);
    // Only record 3 is replaced, so the mark record 1 has by now stays in the live file.
    files_.beforeCall(Call::ReadAt, "MSGHDR.BBS", 5, [&] { files_.contents("MSGHDR.BBS").replace(2 * 187, 187, record); });
    const MarkingOutcome outcome = run();
    EXPECT_EQ(outcome.marked, c.marked);
    changed[24] |= ReceivedBit;
    if (c.marked == 2) changed[2 * 187 + 24] |= ReceivedBit;
    EXPECT_EQ(headersNow(), changed);
  }
}

}  // namespace
}  // namespace zarn
