// What a run hands on for standard error: one line naming what failed and
// why when it ends in the error trap, whatever the kind of failure; nothing
// at an ordinary end.
#include <functional>
#include <gtest/gtest.h>
#include <new>
#include <system_error>

#include "driver/run_driver.h"
#include "support/command_line_of.h"
#include "support/run_driver_fixture.h"
#include "support/file_system_fake.h"

namespace zarn {
namespace {

// An empty subject drops out together with its colon and blank, so the second line goes from
// "zarn: " straight to the reason. The line break is part of the result.
TEST(ReasonLineTest, NamesTheSubjectWhenThereIsOne) {
  EXPECT_EQ(reasonLine("MSGHDR.BBS", "Permission denied"), "zarn: MSGHDR.BBS: Permission denied\n");
  EXPECT_EQ(reasonLine("", "out of memory"), "zarn: out of memory\n");
}

// Blanks stay as they are and show up because of the quotes around the text. The quote and the
// backslash are printable but come out as \x22 and \x5C, so a reader can't mistake them for the
// closing quote or the start of an escape. The tilde, 0x7E, is the last byte shown as itself; 0x7F
// already gets the escaped form.
TEST(QuotedTextTest, ShowsBlanksAndEveryByteOutsidePrintableAscii) {
  EXPECT_EQ(quotedText("a1 "), "\"a1 \"");
  EXPECT_EQ(quotedText(""), "\"\"");
  EXPECT_EQ(quotedText("\ta\"\\\x84\x7F~"), "\"\\x09a\\x22\\x5C\\x84\\x7F~\"");
}

// A marking run, the usage text and a second well-formed flag each count as an ordinary end. The
// reasons are compared once after all three runs, so a line from any of them fails the test.
TEST_F(RunDriverTest, OrdinaryEndsGiveNoReason) {
  testing::writeBoard(dir_.path().string(), typicalBoard());
  for (const char* commandLine : {"a1", "", "c3"}) run(commandLine);
  EXPECT_EQ(reasons_, std::vector<std::string>{});
}

/// A display that counts what the end of a run does to it.
class CountingDisplay final : public testing::MirrorDisplay {
 public:
  // The count rises only after the base class has done its restore, so a count of 1 means the
  // restore is over and not merely begun.
  void restore(CursorPosition cursor) override {
    MirrorDisplay::restore(cursor);
    ++restores;
  }
  int restores = 0;
};

/// Runs commandLine in dir on a console of its own; the status, the screen
/// line 3, and the lines for standard error, each checked to come after the
/// terminal is given back.
struct GivenLines {
  int status = -1;
  std::string line3;
  std::vector<std::string> lines;
};
// The console takes ownership of the display, but the object itself doesn't move, so `shown` stays
// valid for as long as `console` lives. The driver is declared last and is therefore destroyed
// first, before the console, the display and the `given` that its callback refers to.
GivenLines runTelling(const std::filesystem::path& dir, std::string_view commandLine) {
  auto display = std::make_unique<CountingDisplay>();
  CountingDisplay& shown = *display;
  testing::ShownConsole console([](auto) {}, std::move(display));
  GivenLines given;
  testing::ScopedChdir here(dir);
  // The check sits inside the callback because the order matters: after the run, a restore that
  // came too late would look the same as one in time. Exactly 1 is expected, so a second restore
  // before the line fails too.
  RunDriver driver(console, systemFileSystem(), [&](std::string_view line) {
    EXPECT_EQ(shown.restores, 1) << "the line comes after the screen is given back";
    // The view is copied into a string of its own, so the text can be compared after the callback
    // has returned.
    given.lines.emplace_back(line);
  });
  given.status = driver.run(commandLineOf(commandLine));
  given.line3 = console.line(3);
  return given;
}

// Leading blanks are skipped and don't appear in the quoted text, so "  a10" is shown as "a10". A
// trailing blank is kept, since it alone makes "a1 " wrong, and a leading tab isn't skipped but
// shown as \x09.
TEST_F(RunDriverTest, ARefusedCommandLineNamesWhatWasGivenAndWhatAFlagIs) {
  const std::string rule = ": a flag is a letter A-D and a digit 1-8, with nothing after it, not even a blank\n";
  // The literal "\x84" "1" is written in two pieces because a hex escape takes in every hex digit
  // that follows: "\x841" would be read as one character too large for a byte.
  const struct {
    const char* commandLine;
    const char* shown;  // as the line quotes it
  } cases[] = {{"e1", "e1"},       {"a9", "a9"},         {"1a", "1a"},     {"a1 b2", "a1 b2"}, {"a1 ", "a1 "},
               {"  a10", "a10"},   {"\ta1", "\\x09a1"}, {"\x84" "1", "\\x841"}, {"@1", "@1"}};
  testing::writeBoard(dir_.path().string(), typicalBoard());
  // One snapshot serves all rows, as a refused command line must leave the folder untouched.
  const auto before = files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commandLine);
    const GivenLines given = runTelling(dir_.path(), c.commandLine);
    EXPECT_EQ(given.status, ExitRefused);
    EXPECT_EQ(given.line3, "ZARN: Incorrect command line. Type ZARN for help.");
    EXPECT_EQ(given.lines, std::vector<std::string>{std::string("zarn: \"") + c.shown + "\" is not a flag" + rule});
    EXPECT_EQ(files(), before);
  }
}

// Only numbers from 1 to 255 count as boards. In "0,256,-1" each number is read but none is a
// board, and in the row with the 0x1A byte the 1 behind it isn't read as a board. One valid number
// is enough to stop the warning, as "0,1" shows, and 255 is the upper limit itself.
TEST_F(RunDriverTest, ABoardListNamingNoBoardWarnsOnceAndTheRunIsAsBefore) {
  const std::string warning =
      "zarn: ZARN.DAT: warning: no board from 1 to 255 is listed, so no message was marked; ZARN.IDX has moved on\n";
  const struct {
    const char* areas;
    bool warns;
  } cases[] = {{"", true}, {"x y\r\n", true}, {"0,256,-1\r\n", true}, {"\x1A" "1\r\n", true},
               {"255\r\n", false}, {"0,1\r\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ZARN.DAT \"" << c.areas << "\"");
    // The board is written afresh for each row, because the run before has moved ZARN.IDX on and
    // may have marked headers.
    testing::TestBoard board = typicalBoard();
    board.areas = c.areas;
    testing::writeBoard(dir_.path().string(), board);
    const std::string headers = testing::readFile((dir_.path() / "MSGHDR.BBS").string());
    const GivenLines given = runTelling(dir_.path(), "a1");
    EXPECT_EQ(given.status, ExitSuccess);
    EXPECT_EQ(given.lines, c.warns ? std::vector<std::string>{warning} : std::vector<std::string>{});
    // In the rows that don't warn, marks depend on which board is listed, so only the status and
    // the absence of a line are checked.
    if (!c.warns) continue;
    // The run that warns marks nothing and saves the last header examined, as it always did.
    EXPECT_EQ(testing::readFile((dir_.path() / "MSGHDR.BBS").string()), headers);
    EXPECT_EQ(testing::readFile((dir_.path() / "ZARN.IDX").string()), " 400 \r\n");
  }
}

/// A display that fails with an exception of the test's choice the first
/// time text is written, and works from then on.
class FailingOnceDisplay final : public testing::MirrorDisplay {
 public:
  explicit FailingOnceDisplay(std::function<void()> fail) : fail_(std::move(fail)) {}
  // An empty function tests false, so once `fail_` has been used up each later text goes the
  // ordinary way to the mirror.
  void cellsWritten(int line, int column, std::string_view chars, std::uint8_t attribute) override {
    if (!fail_) return MirrorDisplay::cellsWritten(line, column, chars, attribute);
    // The function is taken out and the member cleared before the call, because the call throws
    // and nothing after it runs. Clearing is a step of its own, since a moved-from std::function
    // isn't guaranteed to be empty. Were `fail_` still set, the trap's own message would fail as
    // well.
    auto fail = std::move(fail_);
    fail_ = nullptr;
    fail();
  }
  void beep() override { ++beeps; }
  void restore(CursorPosition cursor) override {
    MirrorDisplay::restore(cursor);
    ++restores;
  }

  int beeps = 0;
  int restores = 0;

 private:
  std::function<void()> fail_;
};

// The three cases are a standard exception with a fixed wording, one whose own text is passed on,
// and a thrown int that has no text at all, for which the line can only say "unknown failure".
TEST_F(RunDriverTest, FailuresOfEveryKindEndInTheTrap) {
  struct Case {
    const char* label;
    std::function<void()> fail;
    std::string reason;
  };
  // The expected line is built from what() of the same object that is thrown, so the test doesn't
  // depend on how the system words this error.
  const std::system_error busy(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
  const Case cases[] = {
      {"OutOfMemory", [] { throw std::bad_alloc(); }, "zarn: out of memory\n"},
      {"SystemError", [&] { throw busy; }, std::string("zarn: ") + busy.what() + "\n"},
      {"NotAnException", [] { throw 42; }, "zarn: unknown failure\n"},
  };
  testing::writeBoard(dir_.path().string(), typicalBoard());
  const auto before = files();
  for (const Case& c : cases) {
    auto display = std::make_unique<FailingOnceDisplay>(c.fail);
    FailingOnceDisplay& shown = *display;
    testing::ShownConsole console([](auto) {}, std::move(display));
    std::vector<std::string> reasons;
    int status = 0;
    {
      // The block ends the driver and the ScopedChdir before the checks below; `status` and
      // `reasons` stand outside it to outlive them.
      testing::ScopedChdir here(dir_.path());
      RunDriver driver(console, systemFileSystem(), [&](std::string_view line) {
        // The terminal is given back before the reason is written.
        EXPECT_EQ(shown.restores, 1) << c.label;
        reasons.emplace_back(line);
      });
      status = driver.run(commandLineOf("a1"));
    }
    EXPECT_EQ(status, ExitFailure) << c.label;
    EXPECT_EQ(shown.beeps, 1) << c.label;
    // The banner failed on its way to the screen, before the cursor moved
    // on: the trap's message is written over it.
    EXPECT_TRUE(console.line(1).starts_with("ZARN: Can't find essential file!")) << c.label;
    EXPECT_EQ(console.cursor().line, 2) << c.label;
    EXPECT_EQ(reasons, std::vector<std::string>{c.reason}) << c.label;
    EXPECT_EQ(files(), before) << c.label;
  }
}

TEST(RunDriverReasonTest, EachReasonNamesTheFileOrFolderAndTheSystemsReason) {
  using Call = FakeFileSystem::Call;
  struct Case {
    const char* label;
    std::function<void(FakeFileSystem&)> arm;
    std::string reason;  // '*' stands for the temporary's random digits
  };
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  const std::error_code broken = std::make_error_code(std::errc::io_error);
  const std::string more = std::to_string(32767 + 1);
  const Case cases[] = {
      {"folder unreadable at the save",
       [&](FakeFileSystem& f) { f.failCall(Call::StatusOfName, "ZARN.IDX.*.tmp", 2, denied); },
       "zarn: folder of ZARN.IDX: cannot look up ZARN.IDX.*.tmp: Permission denied\n"},
      {"folder failing at the save",
       [&](FakeFileSystem& f) { f.failCall(Call::StatusOfName, "ZARN.IDX.*.tmp", 2, broken); },
       "zarn: folder of ZARN.IDX: cannot look up ZARN.IDX.*.tmp: Input/output error\n"},
      {"no file can be made in the folder",
       [&](FakeFileSystem& f) { f.failCall(Call::Open, "ZARN.IDX.*.tmp", 1, denied); },
       "zarn: folder of ZARN.IDX: cannot create ZARN.IDX.*.tmp: Permission denied\n"},
      {"a text file's close fails", [&](FakeFileSystem& f) { f.failCall(Call::Close, "ZARN.DAT", 1, broken); },
       "zarn: ZARN.DAT: Input/output error\n"},
      {"a record file's close fails", [&](FakeFileSystem& f) { f.failCall(Call::Close, "MSGINFO.BBS", 1, broken); },
       "zarn: MSGINFO.BBS: Input/output error\n"},
      {"more users than 32767",
       [&](FakeFileSystem& f) {
         // This makes 32,769 records. Record 32767 has the highest number a signed 16-bit integer
         // holds; the next one wraps round to -32768, which is the number the expected reason
         // gives.
         std::string users;
         for (int n = 1; n <= 32767 + 2; ++n) users += testing::userRecordBytes({"User " + std::to_string(n)}, n);
         f.putFile("USERS.BBS", users);
       },
       "zarn: USERS.BBS: record number -32768 below 1: more than 32767 records are not read\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeFileSystem files;
    for (const auto& [name, bytes] : testing::boardFiles(testing::faultTableBoard())) files.putFile(name, bytes);
    // The row is armed after the board is in place: one of them replaces USERS.BBS, and putting
    // the board later would undo that.
    c.arm(files);
    const auto [status, reasons] = runOnFakeFiles(files, "a1");
    EXPECT_EQ(status, ExitFailure);
    // This has to be an ASSERT, since reasons[0] is read below and doesn't exist when the run gave
    // no line.
    ASSERT_EQ(reasons.size(), 1u);
    const std::size_t star = c.reason.find('*');
    if (star == std::string::npos) {
      EXPECT_EQ(reasons[0], c.reason);
    } else {
      // The size check demands exactly 16 characters in place of the star. It also keeps the two
      // ends from overlapping, so a shorter line can't match both by sharing characters.
      const std::string before = c.reason.substr(0, star), after = c.reason.substr(star + 1);
      EXPECT_TRUE(reasons[0].size() == before.size() + 16 + after.size() && reasons[0].starts_with(before) &&
                  reasons[0].ends_with(after))
          << reasons[0];
    }
  }
}

}  // namespace
}  // namespace zarn
