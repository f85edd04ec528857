#include "msgbase/text_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "support/file_size_limit.h"
#include "support/file_system_fake.h"
#include "msgbase/record_file.h"
#include "support/temp_dir.h"

namespace zarn {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

class TextFileTest : public ::testing::Test {
 protected:
  /// Every value readNumber gives until atEnd.
  std::vector<double> readAll(const std::string& contents) {
    writeFile(path, contents);
    TextFile text;
    text.openForReading(systemFileSystem(), path);
    std::vector<double> values;
    while (!text.atEnd()) values.push_back(text.readNumber());
    return values;
  }

  /// The file made new and taken over for writing, as a replacement's temporary is.
  void createForWriting(TextFile& text) {
    FileSystem& files = systemFileSystem();
    std::filesystem::remove(path);
    FileHandle made;
    ASSERT_FALSE(files.open(kCurrentFolder, path, OpenMode::CreateNew, made));
    text.adopt(files, made, path);
  }

  TempDir dir;
  const std::string path = dir.file("ZARN.DAT");
};

TEST_F(TextFileTest, OpeningForReadingNeedsAnExistingPlainFile) {
  TextFile text;
  EXPECT_THROW(text.openForReading(systemFileSystem(), path), RunError);
  std::filesystem::create_directory(dir.file("ZARN.IDX"));
  EXPECT_THROW(text.openForReading(systemFileSystem(), dir.file("ZARN.IDX")), RunError);
  EXPECT_FALSE(text.isOpen());
}

TEST_F(TextFileTest, ANamedPipeIsRefusedAtOnceNotWaitedOn) {
  // Opening a pipe for reading would wait for a writer that never comes.
  ASSERT_EQ(mkfifo(dir.file("ZARN.DAT").c_str(), 0600), 0);
  TextFile text;
  EXPECT_THROW(text.openForReading(systemFileSystem(), dir.file("ZARN.DAT")), RunError);
  RecordFile records;
  EXPECT_THROW(records.open(systemFileSystem(), dir.file("ZARN.DAT"), 3), RunError);
}

TEST_F(TextFileTest, AtEndAtTheEndOfDataOrACtrlZAndConsumesNothing) {
  struct Case {
    std::string contents;
    bool atEnd;
  };
  const Case cases[] = {{"", true}, {"\x1A", true}, {"\x1A" "5", true}, {" ", false}, {"5", false}, {"\r", false}};
  for (const Case& c : cases) {
    writeFile(path, c.contents);
    TextFile text;
    text.openForReading(systemFileSystem(), path);
    EXPECT_EQ(text.atEnd(), c.atEnd) << c.contents;
    EXPECT_EQ(text.atEnd(), c.atEnd) << c.contents;
  }
  writeFile(path, "5");
  TextFile text;
  text.openForReading(systemFileSystem(), path);
  ASSERT_FALSE(text.atEnd());
  EXPECT_EQ(text.readNumber(), 5);
  EXPECT_TRUE(text.atEnd());
}

TEST_F(TextFileTest, SeparatorsAfterBlanksAndLineEnds) {
  struct Case {
    std::string contents;
    std::vector<double> values;
  };
  const Case cases[] = {
      {"1 \t ,4", {1, 4}},            // blanks and tabs, then one comma
      {"1  ,,4", {1, 0, 4}},          // only the first comma belongs to the blank
      {"1 \r\n4", {1, 4}},            // a blank, then a line end
      {"1 \n\r\n4", {1, 4}},          // after LF: one CR, then every LF
      {"1\n\r\r4", {1, 0, 4}},        // a second CR starts an empty item
      {"1\r\n\n\n4", {1, 4}},         // after CR: every LF
      {"1\n\n\r4", {1, 0, 4}},        // a CR after the LFs starts an empty item
      {"1 \t4", {1, 4}},              // a tab after a blank is part of the separator
      {"1\t 4", {1, 4}},              // a tab inside an item ends only its number
      {"1\x1A" "2", {1}},             // nothing after a Ctrl-Z
      {"1 \x1A 2", {1}},
      {"&HFF,2.5,-3", {255, 2.5, -3}},
  };
  for (const Case& c : cases) EXPECT_EQ(readAll(c.contents), c.values) << c.contents;
}

TEST_F(TextFileTest, ReadingWithNoItemLeftIsAnError) {
  struct Case {
    std::string contents;
    int goodReads;  // items before the failing read
  };
  const Case cases[] = {{"", 0}, {"   ", 0}, {"  \x1A" "1", 0}, {"7, ", 1}, {"7\r\n  ", 1}};
  for (const Case& c : cases) {
    writeFile(path, c.contents);
    TextFile text;
    text.openForReading(systemFileSystem(), path);
    for (int i = 0; i < c.goodReads; ++i) EXPECT_EQ(text.readNumber(), 7);
    EXPECT_THROW(text.readNumber(), RunError) << c.contents;
  }
}

TEST_F(TextFileTest, AnItemEndsAfter255Bytes) {
  // The 256th byte starts the next item.
  EXPECT_EQ(readAll("1" + std::string(254, 'x') + "5,6"), (std::vector<double>{1, 5, 6}));
  EXPECT_EQ(readAll(std::string(254, '0') + "12,6"), (std::vector<double>{0, 2, 6}));
}

TEST_F(TextFileTest, LargeFilesAreReadAcrossBufferRefills) {
  std::string contents(65534, ' ');  // the first item straddles the first refill
  contents += "12345\r\n";
  std::vector<double> expected{12345};
  for (int i = 0; i < 30000; ++i) {
    contents += std::to_string(i % 1000) + (i % 3 == 0 ? "," : "\r\n");
    expected.push_back(i % 1000);
  }
  EXPECT_EQ(readAll(contents + "\x1A" "99"), expected);
}

TEST(TextFileReadAheadTest, ReadsInBlocksOfOneCallAndCompletesShortReads) {
  // 150,000 bytes of "7\r\n": three blocks of 64 KiB, then the read that finds the end.
  const std::size_t size = 150000 / 3 * 3;
  std::string contents;
  while (contents.size() < size) contents += "7\r\n";
  struct Row {
    const char* label;
    std::size_t shortenedTo;  // the first read brings only this many bytes; 0: whole
    int reads;
  };
  const Row rows[] = {
      {"whole blocks", 0, 3 + 1},
      {"the first read short: the rest comes with the next blocks", 1000, 1 + 3 + 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    FakeFileSystem files;
    files.putFile("ZARN.DAT", contents);
    if (row.shortenedTo != 0) files.shortenCall(FakeFileSystem::Call::ReadAt, "ZARN.DAT", 1, row.shortenedTo);
    TextFile text;
    text.openForReading(files, "ZARN.DAT");
    std::size_t values = 0;
    while (!text.atEnd()) {
      ASSERT_EQ(text.readNumber(), 7);
      ++values;
    }
    EXPECT_EQ(values, size / 3);
    EXPECT_EQ(files.calls(FakeFileSystem::Call::ReadAt, "ZARN.DAT"), row.reads);
  }
}

TEST_F(TextFileTest, NumbersAreWrittenInPrintedFormEachWriteOnDiskAtOnce) {
  struct Case {
    long value;
    std::string printed;
  };
  const Case cases[] = {{0, " 0 "}, {345, " 345 "}, {-5, "-5 "}, {32767, " 32767 "}, {-32768, "-32768 "}};
  for (const Case& c : cases) {
    TextFile text;
    createForWriting(text);
    text.writeNumber(c.value);
    EXPECT_EQ(readFile(path), c.printed);
    text.writeLineEnd();
    text.syncToDisk();
    EXPECT_EQ(readFile(path), c.printed + "\r\n");
    text.close();
  }
}

TEST_F(TextFileTest, AWriteAcceptedOnlyInPartIsAnError) {
  TextFile text;
  createForWriting(text);
  testing::FileSizeLimit limit(3);
  EXPECT_THROW(text.writeNumber(12345), RunError);
  EXPECT_THROW(text.writeLineEnd(), RunError);
}

TEST_F(TextFileTest, ClosingTwiceDoesNothingAndAClosedFileRefusesWork) {
  writeFile(path, "1");
  TextFile text;
  text.openForReading(systemFileSystem(), path);
  text.close();
  EXPECT_NO_THROW(text.close());
  EXPECT_NO_THROW(text.closeQuietly());
  EXPECT_FALSE(text.isOpen());
  EXPECT_THROW(text.writeNumber(1), RunError);
}

TEST_F(TextFileTest, WritingAFileOpenForReadingIsAnError) {
  writeFile(path, "1");
  TextFile text;
  text.openForReading(systemFileSystem(), path);
  EXPECT_THROW(text.writeLineEnd(), RunError);
  EXPECT_EQ(readFile(path), "1");
}

}  // namespace
}  // namespace zarn
