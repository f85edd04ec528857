/*
 * Runs runProcess with each part replaced and checks where a failure shows: in the status, on
 * standard error, on the screen or in calls on the board's files. The order under test is display
 * first, then command line, then files, so a throw at one step must leave the later ones
 * untouched.
 */
#include "driver/process_run.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "support/file_system_fake.h"
#include "support/null_display.h"

namespace zarn {
namespace {

/// Keeps the text written on it and whether it was given back.
class RecordingDisplay final : public NullDisplay {
 public:
  // Lives outside the display, because runProcess destroys the display before it returns and the
  // checks come after that.
  struct Seen {
    std::string text;     // every run of characters written, each followed by a LF
    int restores = 0;
  };
  explicit RecordingDisplay(Seen& seen) : seen_(seen) {}

  void cellsWritten(int, int, std::string_view chars, std::uint8_t) override {
    seen_.text.append(chars);
    seen_.text += '\n';
  }
  void restore(CursorPosition) override { ++seen_.restores; }

 private:
  Seen& seen_;
};

// Has to arrive in one cellsWritten call to be found, since a LF is put into the text after each.
constexpr std::string_view kTrapText = "ZARN: Can't find essential file!";

TEST(ProcessRunTest, FailuresWhileTheDisplaysOpenOrTheCommandLineIsReadEndInTheTrap) {
  enum class Fails { Nothing, DisplayOutOfMemory, DisplayRunError, CommandLineOutOfMemory };
  struct Case {
    const char* label;
    Fails fails;
    const char* commandLine;
    int status;
    std::vector<std::string> reasons;
    bool trapText;      // the trap's message on the screen
    bool boardTouched;  // any call on the board's files
  };
  // Without a display the trap has no screen, so the first two rows expect only the reason; the
  // third fails with the display open and expects both. In the last, Z is outside A-D, and the
  // files are touched although the flag is refused.
  const Case cases[] = {
      {"out of memory opening the displays", Fails::DisplayOutOfMemory, "a1", ExitFailure,
       {"zarn: out of memory\n"}, false, false},
      {"a failure naming what failed", Fails::DisplayRunError, "a1", ExitFailure,
       {"zarn: /dev/tty: No such device\n"}, false, false},
      {"out of memory reading the command line", Fails::CommandLineOutOfMemory, "a1", ExitFailure,
       {"zarn: out of memory\n"}, true, false},
      {"no failure: the text reaches the run", Fails::Nothing, "zz", ExitRefused,
       {"zarn: \"zz\" is not a flag: a flag is a letter A-D and a digit 1-8, with nothing after it, not even a blank\n"},
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeFileSystem files;
    files.putFile("ZARN.DAT", "1\r\n");
    files.putFile("ZARN.IDX", " 0 \r\n");
    for (const char* name : {"USERS.BBS", "MSGHDR.BBS", "MSGIDX.BBS", "MSGINFO.BBS"}) files.putFile(name, "");
    RecordingDisplay::Seen seen;
    std::vector<std::string> reasons;
    int commandLineReads = 0;
    const int status = runProcess({
        .openDisplay =
            [&]() -> std::unique_ptr<Display> {
          if (c.fails == Fails::DisplayOutOfMemory) throw std::bad_alloc();
          if (c.fails == Fails::DisplayRunError) throw RunError("/dev/tty", "No such device");
          return std::make_unique<RecordingDisplay>(seen);
        },
        .commandLineText =
            [&] {
              // Counted before the throw, so a read that fails is still one read.
              ++commandLineReads;
              if (c.fails == Fails::CommandLineOutOfMemory) throw std::bad_alloc();
              return std::string(c.commandLine);
            },
        .files = files,
        .writeStandardError = [&](std::string_view line) { reasons.emplace_back(line); },
        .beepWait = [](auto) {},
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(reasons, c.reasons);
    EXPECT_EQ(seen.text.find(kTrapText) != std::string::npos, c.trapText) << seen.text;
    const bool opened = c.fails != Fails::DisplayOutOfMemory && c.fails != Fails::DisplayRunError;
    // Compared as a number, so a second restore fails the check just as a missing one does.
    EXPECT_EQ(seen.restores, opened ? 1 : 0) << "the display is given back once";
    EXPECT_EQ(commandLineReads, opened ? 1 : 0);
    EXPECT_EQ(!files.log().empty(), c.boardTouched);
  }
}

}  // namespace
}  // namespace zarn
