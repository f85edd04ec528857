// make_fuzz_corpus DIR: writes the seed corpus of the fuzz targets into
// DIR/fuzz_number_reader, DIR/fuzz_whole_run and DIR/fuzz_fault_schedule,
// replacing what was there.
// Each seed is a small meaningful case; the fuzzer mutates from there.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board_input.h"
#include "fault_schedule.h"
#include "support/board_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zarn::fuzz::BoardFile;
using zarn::fuzz::BoardInput;
using zarn::testing::TestBoard;
using zarn::testing::TestMessage;
using zarn::testing::TestUser;

using Seeds = std::vector<std::pair<std::string, std::string>>;

// Each pair is a seed's file name and its bytes. writeSeeds uses the first part as the name in one
// directory, so the names within a list have to differ.
Seeds numberReaderSeeds() {
  // Where a digit follows a Ctrl-Z the literal is split, as in "7\x1A" "8": a hex escape takes in
  // every hex digit behind it, so "\x1A8" would be one escape and not two characters.
  return {
      {"commas", "1,4,7"},
      {"blanks", "1 4 7"},
      {"blank-comma-blank", "1 , 4 , 7"},
      {"crlf", "1\r\n4\r\n7"},
      {"lf-trailing", "1\n4\n7\n"},
      {"crlf-trailing", "1\r\n4\r\n7\r\n"},
      {"empty-last-line", "1\r\n4\r\n7\r\n\r\n"},
      {"empty-line", "1\r\n\r\n4"},
      {"comma-line-end", "1,\r\n4"},
      {"double-comma", "1,,4"},
      {"leading-blanks", "  1\r\n 4"},
      {"tab-in-item", "1\t4"},
      {"leading-tab", "\t4"},
      {"halves", "2.5\r\n3.5\r\n-1.5\r\n0.5"},
      {"ctrl-z", "7\x1A" "8"},
      {"blanks-after-last-line", "7\r\n  "},
      {"blank-after-comma", "7, "},
      {"rounds-past-16-bits", "32767.5"},
      {"too-large", "40000"},
      {"limits", "32767,-32768,-32768.5,32767.49"},
      {"empty", ""},
      {"only-ctrl-z", "\x1A"},
      {"item-tail", "12abc,5.5.5,-7,-,abc"},
      {"exponents", "1E2,1e2,1D2,1d+2,5E,5E-,12E-1,1.5E+1"},
      {"exponent-limits", "1E306,1E307,999999999999999999E306,1E-306,0.1E-306"},
      {"digit-limits", "123456789012345678,1234567890123456789,1.23456789012345678"},
      {"hex", "&H1F,&h1f,&HFFFF,&H7FFF,&H10000,&H"},
      {"octal-binary", "&O17,&Q17,&17,&B101,&b2,&,&9"},
      {"lf-cr", "1\n\r4\n\n\n7"},
      {"cr-lf-lf", "1\r\n\n\n4"},
      {"blank-tab-separator", "1 \t \t,4 \t\r\n7"},
      {"long-item", std::string(255, '1') + "2,3"},
      {"long-zeros", std::string(300, '0') + "5"},
      {"progress-line", " 345 \r\n"},
      {"negative-progress", "-3 \r\n"},
      {"progress-then-text", "150\r\nsome notes here\r\n"},
      {"many", [] {
         // Ten numbers to a line: 10, 20 and so on up to 200 are followed by CR LF, the others by
         // a comma. The text therefore ends in "201,", a comma with no item behind it.
         std::string text;
         for (int i = 1; i <= 201; ++i) text += std::to_string(i) + (i % 10 == 0 ? "\r\n" : ",");
         return text;
       }()},
  };
}

// Joins the records without a separator. The builder gets the position counted from 1, not the
// loop's index from 0.
std::string usersOf(const std::vector<TestUser>& users) {
  std::string bytes;
  for (std::size_t i = 0; i < users.size(); ++i) bytes += zarn::testing::userRecordBytes(users[i], static_cast<int>(i + 1));
  return bytes;
}

// Header and index entry number i come from the same message, so the two files match record by
// record unless the message itself says otherwise. Users, headers and index are set even for a
// board that has none, which gives an empty file and not an absent one. Callers make a file absent
// afterwards with reset().
BoardInput inputOf(const std::string& commandLine, const TestBoard& board) {
  BoardInput input;
  input.commandLine = commandLine;
  std::string headers;
  std::string index;
  for (std::size_t i = 0; i < board.messages.size(); ++i) {
    headers += zarn::testing::messageHeaderBytes(board.messages[i], static_cast<int>(i + 1));
    index += zarn::testing::indexEntryBytes(board.messages[i]);
  }
  input.files[BoardFile::Users] = usersOf(board.users);
  input.files[BoardFile::Headers] = headers;
  input.files[BoardFile::Index] = index;
  input.files[BoardFile::Info] = zarn::testing::messageBaseInfoBytes(board.highest);
  input.files[BoardFile::Areas] = board.areas;
  input.files[BoardFile::Progress] = board.progress;
  return input;
}

/// Three users, A1 on two of them; eight messages in boards 1..3.
TestBoard typicalBoard() {
  TestBoard board;
  // Ann and Cy have 01h in the first flag byte, which is A1. The fourth byte is zero for all
  // three, which the "nobody-flagged" seed (d8) relies on.
  board.users = {{"Ann Example", {0x01, 0, 0, 0}}, {"Bob Sample", {0, 0, 0, 0}}, {"Cy Node", {0x01, 0x80, 0, 0}}};
  // The recipients repeat the users' names in other letter case and once with a trailing blank
  // (106). Message 104 already carries 10h, the bit that fuzz_whole_run allows a run to set.
  board.messages = {{101, 1, "Ann Example"}, {102, 1, "ann example"}, {103, 2, "Bob Sample"},
                    {104, 2, "CY NODE", 0x10}, {105, 3, "Cy Node"},  {106, 1, "Ann Example "},
                    {107, 3, "ann EXAMPLE"},  {108, 1, "Cy Node"}};
  board.highest = 108;
  // Board 2 is left out on purpose: messages 103 and 104 lie outside the list, the other six
  // inside it.
  board.areas = "1,3\r\n";
  board.progress = " 0 \r\n";
  return board;
}

// Each case starts from a copy of the typical board. A change made to the TestBoard before inputOf
// goes through the record builders; a change made to the BoardInput afterwards works on finished
// bytes, which is how files are cut short or taken away.
Seeds wholeRunSeeds() {
  std::vector<std::pair<std::string, BoardInput>> boards;
  const TestBoard typical = typicalBoard();
  // The command line keeps the blank in front of the argument; the empty one below stands for a
  // call without an argument.
  boards.push_back({"typical", inputOf(" a1", typical)});
  boards.push_back({"usage", inputOf("", typical)});
  boards.push_back({"bad-argument", inputOf(" e1", typical)});
  boards.push_back({"argument-with-tab", inputOf("\ta1", typical)});
  boards.push_back({"nobody-flagged", inputOf(" d8", typical)});
  boards.push_back({"flag-b8", inputOf(" b8", typical)});  // Cy Node has 80h in the second flag byte

  TestBoard resume = typical;
  // 104 is the fourth of the messages 101 to 108, so the saved number lies inside the index with
  // messages on both sides.
  resume.progress = " 104 \r\n";
  boards.push_back({"resume", inputOf(" a1", resume)});
  TestBoard notFound = typical;
  // Five messages remain, 101 to 105, while the highest number stays 108: the saved 107 is below
  // the highest but no record carries it.
  notFound.progress = "107";
  notFound.messages.resize(5);
  boards.push_back({"resume-not-found", inputOf(" a1", notFound)});
  TestBoard renumbered = typical;
  // 500 is above the highest number, 108, as after the messages were given lower numbers.
  renumbered.progress = " 500 \r\n";
  boards.push_back({"renumbered", inputOf(" a1", renumbered)});
  TestBoard negative = typical;
  // Both numbers are negative and still in order, -5 below -2; the messages keep 101 to 108.
  negative.highest = -2;
  negative.progress = "-5 \r\n";
  boards.push_back({"negative-numbers", inputOf(" a1", negative)});

  TestBoard boardZero = typical;
  // Index 3 is message 104, so the entry with board 0 has ordinary entries before and after it.
  boardZero.messages[3].board = 0;
  boards.push_back({"board-zero-inside", inputOf(" a1", boardZero)});
  TestBoard duplicates = typical;
  // A fourth user has Ann's name in capitals. The list repeats board 1 and holds 0, -1 and 256,
  // which fit 16 bits; 256 is just past what a one-byte board number can hold.
  duplicates.users.push_back({"ANN EXAMPLE", {0x01, 0, 0, 0}});
  duplicates.areas = "1,1,3,0,-1,256";
  boards.push_back({"duplicate-names-and-areas", inputOf(" a1", duplicates)});
  TestBoard counts = typical;
  // A count of 255 claims far more text than a name field holds (a header's recipient has room for
  // 35 characters), and a count of 0 claims none.
  counts.users[0].countByte = 255;
  counts.messages[0].recipientCount = 255;
  counts.messages[1].recipientCount = 0;
  boards.push_back({"count-255", inputOf(" a1", counts)});
  TestBoard mismatched = typical;
  mismatched.messages[0].headerBoard = 9;
  mismatched.messages[1].indexNumber = 999;
  mismatched.messages[2].number = -1;
  boards.push_back({"header-and-index-disagree", inputOf(" a1", mismatched)});

  // Each file ends inside a record. The eighth header keeps 60 bytes, enough for the count at byte
  // 42 and the seven letters of "Cy Node" at 43 to 49. The index keeps 23 bytes, so its last entry
  // has a number but no board byte. USERS.BBS keeps two users and 30 bytes of the third.
  BoardInput partial = inputOf(" a1", typical);
  partial.files[BoardFile::Headers]->resize(7 * 187 + 60);  // the last header cut behind its recipient
  partial.files[BoardFile::Index]->resize(8 * 3 - 1);
  partial.files[BoardFile::Users]->resize(2 * 158 + 30);
  boards.push_back({"partial-records", partial});
  // Cut on a record boundary, unlike the case above: four whole headers against eight index
  // entries, so entries 5 to 8 have no header.
  BoardInput shortHeaders = inputOf(" a1", typical);
  shortHeaders.files[BoardFile::Headers]->resize(4 * 187);
  boards.push_back({"headers-shorter-than-index", shortHeaders});

  BoardInput noAreas = inputOf(" a1", typical);
  noAreas.files[BoardFile::Areas].reset();
  boards.push_back({"zarn-dat-missing", noAreas});
  // MSGINFO.BBS is taken away as well, because fuzz_whole_run can check that it is not created
  // without ZARN.IDX only when it was absent before the run.
  BoardInput noProgress = inputOf(" a1", typical);
  noProgress.files[BoardFile::Progress].reset();
  noProgress.files[BoardFile::Info].reset();
  boards.push_back({"zarn-idx-missing", noProgress});
  // Starts from an empty BoardInput, not from inputOf, so the four record files are absent and not
  // merely empty.
  BoardInput onlyText;
  onlyText.commandLine = " a1";
  onlyText.files[BoardFile::Areas] = "1";
  onlyText.files[BoardFile::Progress] = "0";
  boards.push_back({"record-files-missing", onlyText});
  BoardInput emptyProgress = inputOf(" a1", typical);
  // The file exists but holds no number, which is a different case from the missing file above.
  emptyProgress.files[BoardFile::Progress] = "  ";
  boards.push_back({"zarn-idx-blank", emptyProgress});
  BoardInput badAreas = inputOf(" a1", typical);
  badAreas.files[BoardFile::Areas] = "1,40000";
  boards.push_back({"zarn-dat-out-of-range", badAreas});
  BoardInput emptyAreas = inputOf(" a1", typical);
  // The numbers stand behind the Ctrl-Z, where they do not count, so the list is empty although
  // the file is not.
  emptyAreas.files[BoardFile::Areas] = "\x1A" "1,2,3";
  boards.push_back({"zarn-dat-empty-list", emptyAreas});

  TestBoard big;
  big.users = {{"Sysop", {0x0F, 0, 0, 0}}, {"Point One", {0x02, 0, 0, 0}}};
  // The remainders mix the properties: boards run through 1 to 4, every third message is for
  // "sysop", every fifth already has 10h. Message 15 is on board 4, for "sysop", with 10h set. The
  // area list leaves out board 3, and the saved number 20 leaves forty messages behind it.
  for (int i = 1; i <= 60; ++i)
    big.messages.push_back({static_cast<std::int16_t>(i), static_cast<std::uint8_t>(1 + i % 4), i % 3 ? "Point One" : "sysop",
                            static_cast<std::uint8_t>(i % 5 ? 0 : 0x10)});
  big.highest = 60;
  big.areas = "1 2\r\n4\r\n";
  big.progress = " 20 \r\n";
  boards.push_back({"sixty-messages-resume", inputOf(" A2", big)});

  Seeds seeds;
  for (const auto& [name, input] : boards) {
    const std::string bytes = zarn::fuzz::joinBoardInput(input);
    // A seed that split into something else would still run, but as another case than its name
    // says. Such a seed ends the program before any whole-run seed is written.
    const BoardInput back = zarn::fuzz::splitBoardInput(bytes);
    if (back.commandLine != input.commandLine || back.files != input.files) {
      std::fprintf(stderr, "make_fuzz_corpus: seed %s does not survive splitting\n", name.c_str());
      std::exit(1);
    }
    seeds.emplace_back(name, bytes);
  }
  return seeds;
}

/// Each whole-run board under a few schedules: none, bunches of faults on
/// the headers and on the temporary, a loss of power (strict, and one where
/// the disk kept what was not synced), a slow rename, another program's
/// writes (before the pass, after it, and during it).
Seeds faultScheduleSeeds(const Seeds& boards) {
  using zarn::fuzz::ScheduleStep;
  using zarn::fuzz::StepEffect;
  using Call = zarn::FakeFileSystem::Call;
  // These numbers go into the encoded steps as they are and have to agree with the numbering that
  // fault_schedule.h uses. The check after encoding compares the number of steps, not their
  // fields, so change both places together.
  enum : std::uint8_t { Headers = 1, Temporary = 6, Folder = 7 };
  enum : std::uint8_t { Eio = 0, Enospc = 1 };
  const std::vector<std::pair<std::string, std::vector<ScheduleStep>>> schedules = {
      {"none", {}},
      {"header-bunch",
       {{StepEffect::Shorten, Call::ReadAt, Headers, 0, 3}, {StepEffect::Interrupt, Call::ReadAt, Headers, 1, 1},
        {StepEffect::Fail, Call::WriteAt, Headers, 0, Enospc}}},
      {"temporary-bunch",
       {{StepEffect::Shorten, Call::WriteAt, Temporary, 0, 1}, {StepEffect::Interrupt, Call::WriteAt, Temporary, 1, 2},
        {StepEffect::Fail, Call::SyncAll, Temporary, 0, Eio}}},
      {"power-loss", {{StepEffect::PowerLoss, Call::Open, 0, 40, 0}}},
      {"slow-rename", {{StepEffect::Delay, Call::Rename, Temporary, 0, 200}, {StepEffect::Fail, Call::SyncFolder, Folder, 0, Eio}}},
      // The disk keeps the changes of names and the unsynced bytes of MSGHDR.BBS and ZARN.IDX's.
      {"power-loss-kept", {{StepEffect::PowerLoss, Call::Open, 0, 60, 0x70}}},
      // Another program sets bit 1 of the first header's attribute before the pass and
      // inverts a byte of the second header that the run never reads after the marks' sync.
      {"other-writes",
       {{StepEffect::OtherWrite, Call::Open, Headers, 0, 0x10}, {StepEffect::OtherWrite, Call::SyncData, Headers, 0, 0x81}}},
      // Another program sets bit 0 of every header's attribute during the pass, just
      // before the pass's first mark.
      {"other-write-in-pass", {{StepEffect::OtherWrite, Call::WriteAt, Headers, 0, 0x0F}}},
  };
  Seeds seeds;
  // Every board is paired with every schedule: 23 boards and 8 schedules give 184 seeds. A new
  // entry in either list therefore adds a whole row.
  for (const auto& [board, bytes] : boards) {
    for (const auto& [name, steps] : schedules) {
      const std::string seed = zarn::fuzz::encodeFaultSchedule(steps) + bytes;
      std::string_view rest = seed;
      // The schedule stands in front of the board's bytes. Decoding moves rest past what it used,
      // so rest must then equal the board exactly; a byte too many or too few would shift the
      // whole board.
      const zarn::fuzz::FaultSchedule back = zarn::fuzz::takeFaultSchedule(rest);
      if (back.steps.size() != steps.size() || rest != bytes) {
        std::fprintf(stderr, "make_fuzz_corpus: schedule %s does not survive decoding\n", name.c_str());
        std::exit(1);
      }
      seeds.emplace_back(board + "-" + name, seed);
    }
  }
  return seeds;
}

// The directory is deleted first, so seeds that were renamed or dropped do not linger. Whatever
// else was put there, such as inputs a fuzzer added, goes too.
void writeSeeds(const fs::path& dir, const Seeds& seeds) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& [name, bytes] : seeds) zarn::testing::writeFile((dir / name).string(), bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_corpus DIR\n");
    return 2;
  }
  // Each list is built and checked before its own directory is touched, but the directories are
  // replaced one after another. When a later list fails its check, the earlier directories are
  // already new and the rest keep their old content.
  writeSeeds(fs::path(argv[1]) / "fuzz_number_reader", numberReaderSeeds());
  const Seeds boards = wholeRunSeeds();
  writeSeeds(fs::path(argv[1]) / "fuzz_whole_run", boards);
  writeSeeds(fs::path(argv[1]) / "fuzz_fault_schedule", faultScheduleSeeds(boards));
  return 0;
}
