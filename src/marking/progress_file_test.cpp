/*
 * Checks loading and saving of the progress number and the choice of the record where marking
 * resumes. Load and save tests mostly use real files in a fresh temporary folder; write failures
 * are injected through a fake file system. A save has two steps, preparation and then the number,
 * and some tests look at the folder between them. The resume table writes an index file, binds an
 * entry to it and compares both the returned record and the screen.
 */
#include "marking/progress_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "base/run_error.h"
#include "support/file_system_fake.h"
#include "support/board_fixture.h"
#include "support/screen_text.h"
#include "support/temp_dir.h"

namespace zarn {
namespace {

using testing::readFile;
using testing::writeFile;

TEST(ProgressFileTest, LoadsTheFirstItemOnly) {
  struct Case {
    std::string contents;
    std::int16_t progress;
  };
  // An empty first line reads as 0, not as the 99 below it, and so does text that is no number.
  // The half in 2.5 does not go up to 3, and &H7FFF is read as hexadecimal.
  const Case cases[] = {
      {" 345 \r\n", 345}, {"150", 150},      {"150\r\nrubbish 7\r\n", 150}, {"\r\n99", 0},
      {"abc", 0},         {"-5", -5},        {" 0 \r\n", 0},                {"2.5", 2},
      {"&H7FFF", 32767},  {"-32768", -32768},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    writeFile(dir.file("ZARN.IDX"), c.contents);
    EXPECT_EQ(loadProgress(systemFileSystem(), dir.file("ZARN.IDX")), c.progress) << c.contents;
  }
}

TEST(ProgressFileTest, LoadFailsWithoutANumberToRead) {
  // Blanks with no line end hold no item, and a leading 0x1A hides the 12 after it. The last two
  // are one past either end of the 16-bit range. The literal is in two pieces because a hex escape
  // would otherwise take in the digits.
  const std::string broken[] = {"", "   ", "\x1a" "12", "32768", "-32769"};
  for (const std::string& contents : broken) {
    testing::TempDir dir;
    writeFile(dir.file("ZARN.IDX"), contents);
    EXPECT_THROW(loadProgress(systemFileSystem(), dir.file("ZARN.IDX")), RunError) << contents;
  }
  testing::TempDir dir;
  EXPECT_THROW(loadProgress(systemFileSystem(), dir.file("ZARN.IDX")), RunError);
  // A load of a missing file must not create it on the way to failing.
  EXPECT_FALSE(std::filesystem::exists(dir.file("ZARN.IDX")));
}

/// A whole save as the driver makes it: the temporary first, the number later.
void saveNumber(const std::string& path, std::int16_t number) {
  // Destroyed on return, so callers see the folder as it is once the pending save is gone.
  FileReplacement pending = prepareProgressSave(systemFileSystem(), path);
  saveProgress(pending, number);
}

TEST(ProgressFileTest, SavesThePrintedNumberFormAndCrLf) {
  struct Case {
    std::int16_t number;
    std::string bytes;
  };
  // A number that is not negative has a blank where the minus would stand, and a blank follows
  // each number: 345 becomes seven bytes with its CR LF.
  const Case cases[] = {{345, " 345 \r\n"}, {0, " 0 \r\n"}, {-3, "-3 \r\n"}, {32767, " 32767 \r\n"}, {-32768, "-32768 \r\n"}};
  for (const Case& c : cases) {
    testing::TempDir dir;
    // Longer than any result, so bytes left over from writing into the old file in place would
    // show.
    writeFile(dir.file("ZARN.IDX"), "old contents that are longer than any number\r\n");
    saveNumber(dir.file("ZARN.IDX"), c.number);
    EXPECT_EQ(readFile(dir.file("ZARN.IDX")), c.bytes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "stray file left";
  }
}

TEST(ProgressFileTest, SaveKeepsThePermissionBits) {
  testing::TempDir dir;
  writeFile(dir.file("ZARN.IDX"), " 1 \r\n");
  ASSERT_EQ(chmod(dir.file("ZARN.IDX").c_str(), 0640), 0);
  saveNumber(dir.file("ZARN.IDX"), 7);
  struct stat info {};
  ASSERT_EQ(stat(dir.file("ZARN.IDX").c_str(), &info), 0);
  // The mask drops the file type, which st_mode holds too.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(ProgressFileTest, SaveThroughASymbolicLinkReplacesTheTargetAndKeepsTheLink) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "shared");
  writeFile(dir.file("shared/progress"), " 1 \r\n");
  // The link's target is relative to the link's own folder, so it resolves whatever the current
  // folder is.
  std::filesystem::create_symlink("shared/progress", dir.path() / "ZARN.IDX");
  FileReplacement pending = prepareProgressSave(systemFileSystem(), dir.file("ZARN.IDX"));
  // The temporary is made beside the file it will replace.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "shared" / pending.temporaryName()));
  saveProgress(pending, 42);
  // A rename onto the link's own name would have put a plain file in its place.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "ZARN.IDX"));
  EXPECT_EQ(readFile(dir.file("shared/progress")), " 42 \r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "shared"), {}), 1);
}

TEST(ProgressFileTest, TheTemporaryExistsFromThePreparationAndGoesWithoutASave) {
  testing::TempDir dir;
  writeFile(dir.file("ZARN.IDX"), " 123 \r\n");
  {
    // Two entries: the old file and the temporary. The end of this block destroys the pending save
    // uncommitted, which removes the temporary.
    const FileReplacement pending = prepareProgressSave(systemFileSystem(), dir.file("ZARN.IDX"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  }
  EXPECT_EQ(readFile(dir.file("ZARN.IDX")), " 123 \r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ProgressFileTest, SaveOnTheFakeFileSystemKeepsTheOldFileWhenAWriteFails) {
  using Call = FakeFileSystem::Call;
  struct Case {
    const char* label;
    std::function<void(FakeFileSystem&)> fault;
    bool prepared;  // the failure lets the temporary be made
  };
  // The number is the first write to the temporary and the line end the second, hence the call
  // numbers 1 and 2. The star matches the part of the temporary's name that varies.
  const Case cases[] = {
      {"folder refuses new files",
       [](FakeFileSystem& f) { f.failCall(Call::Open, "ZARN.IDX.*.tmp", 1, std::make_error_code(std::errc::permission_denied)); },
       false},
      {"number cut short", [](FakeFileSystem& f) { f.shortenCall(Call::WriteAt, "ZARN.IDX.*.tmp", 1, 2); }, true},
      {"line end fails", [](FakeFileSystem& f) { f.failCall(Call::WriteAt, "ZARN.IDX.*.tmp", 2, std::make_error_code(std::errc::no_space_on_device)); }, true},
      {"sync fails", [](FakeFileSystem& f) { f.failCall(Call::SyncAll, "ZARN.IDX.*.tmp", 1, std::make_error_code(std::errc::io_error)); }, true},
  };
  for (const Case& c : cases) {
    FakeFileSystem files;
    files.putFile("ZARN.IDX", " 123 \r\n");
    c.fault(files);
    bool prepared = false;
    try {
      FileReplacement pending = prepareProgressSave(files, "ZARN.IDX");
      // Reached only if the preparation did not throw, so the flag tells which step failed.
      prepared = true;
      saveProgress(pending, 456);
      ADD_FAILURE() << c.label << ": no failure";
    } catch (const RunError&) {
    }
    EXPECT_EQ(prepared, c.prepared) << c.label;
    EXPECT_EQ(files.contents("ZARN.IDX"), " 123 \r\n") << c.label;
    // The pending save was destroyed as the exception left the try block, so its temporary must be
    // gone by now.
    EXPECT_EQ(files.names(), std::vector<std::string>{"ZARN.IDX"}) << c.label;
  }
}

struct ResumeCase {
  std::int16_t progress, highest;
  std::vector<std::pair<std::int16_t, std::uint8_t>> index;  // (number, board)
  std::string line3;                                         // what follows on the screen
  std::optional<std::int16_t> start;
};

TEST(ResumeRecordTest, ResumeTable) {
  // The search stops at the first number not below the progress: for 100, the entries 95 and 98
  // are passed and 102 gives record 3. Board 0 ends it, so the 120 after such an entry is never
  // found. Progress -5 is not 0, so it is searched for and stops at record 1, while 0 above a
  // highest of -2 counts as renumbered.
  const ResumeCase cases[] = {
      {0, 150, {{1, 1}}, "", 1},
      {100, 90, {{1, 1}}, "Message base has been renumbered, processing ALL messages", 1},
      {100, 0, {}, "Message base has been renumbered, processing ALL messages", 1},
      {100, 150, {{95, 1}, {98, 1}, {100, 1}, {101, 1}, {0, 0}}, "Searching for last message processed....  100", 3},
      {100, 150, {{95, 1}, {98, 1}, {102, 1}, {0, 0}}, "Searching for last message processed....  102", 3},
      {100, 150, {{95, 1}, {98, 1}, {0, 0}}, "Searching for last message processed.... Not found!", std::nullopt},
      {100, 150, {{95, 1}, {0, 0}, {120, 1}}, "Searching for last message processed.... Not found!", std::nullopt},
      {100, 150, {}, "Searching for last message processed.... Not found!", std::nullopt},
      {100, 100, {{99, 1}, {100, 1}, {0, 0}}, "Searching for last message processed....  100", 2},
      {-5, 150, {{1, 1}, {2, 1}, {3, 1}}, "Searching for last message processed....  1", 1},
      {0, -2, {{1, 1}}, "Message base has been renumbered, processing ALL messages", 1},
  };
  for (const ResumeCase& c : cases) {
    testing::TempDir dir;
    std::string bytes;
    for (const auto& [number, board] : c.index) {
      testing::TestMessage m;
      m.number = number;
      m.board = board;
      bytes += testing::indexEntryBytes(m);
    }
    writeFile(dir.file("MSGIDX.BBS"), bytes);
    RecordFile index;
    index.open(systemFileSystem(), dir.file("MSGIDX.BBS"), MessageIndexEntry::kLength);
    MessageIndexEntry entry;
    // The search reads records through the index but looks at them through the entry, so the two
    // must be bound first.
    bindMessageIndexEntry(index, entry);
    testing::ShownConsole console;
    const auto start = findResumeRecord(c.progress, c.highest, index, entry, console);
    const std::string where = "progress " + std::to_string(c.progress) + " highest " + std::to_string(c.highest);
    EXPECT_EQ(start, c.start) << where;
    EXPECT_EQ(console.line(1), c.line3) << where;
    // Every line written ends with a line end.
    const int expectedLine = c.line3.empty() ? 1 : 2;
    EXPECT_EQ(console.cursor().line, expectedLine) << where;
    EXPECT_EQ(console.cursor().column, 1) << where;
    // The search must leave the index file as it was.
    EXPECT_EQ(readFile(dir.file("MSGIDX.BBS")), bytes) << where;
  }
}

}  // namespace
}  // namespace zarn
