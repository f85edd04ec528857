// Whole runs whose header writes fail part way through the marking pass:
// where the error trap's message lands. On in-memory files, which mark by
// read and write: a mark through a mapping cannot fail so.
#include <gtest/gtest.h>

#include <cerrno>

#include "support/run_driver_fixture.h"

namespace zarn {
namespace {

using testing::TestBoard;

TEST_F(RunDriverTest, FailureInThePassPutsTheMessageBehindTheNumbersOrOnTheNextLine) {
  // Header writes past the first `written` records fail (the file-size limit's error).
  // A number is printed before its header is written, so the failing one's
  // number stands on the line too, and the trap's message follows it.
  struct Case {
    int written;
    std::string numbersLine, messageLine;
  };
  const std::string numbers = " 1" + std::string(12, ' ') + " 2" + std::string(12, ' ') + " 3" + std::string(12, ' ') + " 4";
  const Case cases[] = {
      // Cursor at column 43: the 32 characters fit behind the third number.
      {2, numbers.substr(0, 30) + std::string(12, ' ') + "ZARN: Can't find essential file!", ""},
      // Cursor at column 57: they do not fit, so a line end comes first.
      {3, numbers, "ZARN: Can't find essential file!"},
  };
  for (const Case& c : cases) {
    TestBoard board;
    board.users = {{"Sysop", {1, 0, 0, 0}}};
    for (std::int16_t n = 1; n <= 6; ++n) board.messages.push_back({n, 1, "sysop"});
    board.highest = 6;
    FakeFileSystem files;
    for (const auto& [name, bytes] : testing::boardFiles(board)) files.putFile(name, bytes);
    const std::string headersBefore = files.contents("MSGHDR.BBS");
    files.failCall(FakeFileSystem::Call::WriteAt, "MSGHDR.BBS", c.written + 1, std::error_code(EFBIG, std::generic_category()));
    RunDriver driver(console_, files, [](std::string_view) {});
    const int status = driver.run(commandLineOf("a1"));
    SCOPED_TRACE("written " + std::to_string(c.written));
    EXPECT_EQ(status, ExitFailure);
    EXPECT_EQ(line(3), "Reading in user names... 1 people have A1 set");
    EXPECT_EQ(line(4), "Setting received bits...");
    EXPECT_EQ(line(5), c.numbersLine);
    EXPECT_EQ(line(6), c.messageLine);
    expectCursor(c.messageLine.empty() ? 6 : 7, 1);
    std::string expected = headersBefore;
    for (int record = 1; record <= c.written; ++record) expected[static_cast<std::size_t>((record - 1) * 187 + 24)] |= 0x10;
    EXPECT_EQ(files.contents("MSGHDR.BBS"), expected);
    EXPECT_EQ(files.contents("ZARN.IDX"), " 0 \r\n");
  }
}

}  // namespace
}  // namespace zarn
