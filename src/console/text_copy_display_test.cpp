#include "console/text_copy_display.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/before_wait.h"
#include "console/console.h"
#include "console/display_pair.h"
#include "support/mirror_display.h"

namespace zarn {
namespace {

struct CopyCase {
  const char* label;
  CursorPosition start;
  std::function<void(Console&)> script;
  std::vector<std::string> writes;  // each write of the copy, in order
};

/// Runs the script on a console whose display is a copy into `writes`.
std::vector<std::string> copyOf(CursorPosition start, const std::function<void(Console&)>& script) {
  // Declared outside the console's scope because the writer still appends to it while the console
  // is being destroyed.
  std::vector<std::string> writes;
  {
    Console console(std::make_unique<TextCopyDisplay>(
                        [&](std::string_view line) {
                          // Copies the characters: the view points into a buffer the display
                          // reuses for its next line.
                          writes.emplace_back(line);
                          return true;
                        },
                        80, start),
                    [](auto) {});
    script(console);
  }  // the console's end restores the display
  return writes;
}

std::string repeated(char c, std::size_t n) { return std::string(n, c); }

// A pipe may hold the run up at each line; a file on disk does not.
TEST(TextCopyDisplayTest, BeforeShowRunsBeforeEachLineThatMayWait) {
  for (const bool mayWait : {true, false}) {
    SCOPED_TRACE(mayWait ? "may wait" : "never waits");
    std::vector<std::string> events;
    setBeforeShow([](void* to) { static_cast<std::vector<std::string>*>(to)->push_back("before"); }, &events);
    {
      const auto write = [&](std::string_view line) {
        events.emplace_back(line);
        return true;
      };
      Console console(std::make_unique<TextCopyDisplay>(write, 80, CursorPosition{}, "\n", mayWait), [](auto) {});
      console.writeText("one");
      console.lineEnd();
      console.writeText("two");
    }
    dropBeforeShow(&events);
    const std::vector<std::string> expected =
        mayWait ? std::vector<std::string>{"before", "one\n", "before", "two\n"} : std::vector<std::string>{"one\n", "two\n"};
    EXPECT_EQ(events, expected);
  }
}

// Windows' copy: every line, the last one cut short by the end included, ends in CR LF.
TEST(TextCopyDisplayTest, TheLineEndGivenEndsEveryLine) {
  std::vector<std::string> writes;
  {
    Console console(std::make_unique<TextCopyDisplay>(
                        [&](std::string_view line) {
                          writes.emplace_back(line);
                          return true;
                        },
                        80, CursorPosition{}, "\r\n"),
                    [](auto) {});
    console.writeText("one");
    console.lineEnd();
    console.lineEnd();
    console.writeText("cut");
  }
  EXPECT_EQ(writes, (std::vector<std::string>{"one\r\n", "\r\n", "cut\r\n"}));
}

TEST(TextCopyDisplayTest, EachFinishedLineIsOneWrite) {
  const CopyCase cases[] = {
      {"BannerScreen", {7, 20},
       [](Console& c) {
         // Produces no write, since nothing has been written or cleared yet.
         c.lineEnd();
         c.clearScreen();
         c.setColour(15, 0);
         c.writeText("ZARN banner");
         c.lineEnd();
         c.setColour(7, 0);
         c.lineEnd();
         c.writeText("Reading in user names...");
         // The number brings its own blank on either side, hence "... 3 people" in the expected
         // line.
         c.writeNumber(3);
         c.writeText("people have ");
         c.writeText("A1");
         c.writeText(" set");
         c.lineEnd();
       },
       {"ZARN banner\n", "\n", "Reading in user names... 3 people have A1 set\n"}},
      // Before any clear the cells left of the start cursor are the shell's.
      {"MessageWhereTheCursorStood", {10, 5},
       [](Console& c) {
         // Starts at column 5, so the line's first own cell is index 4 and the copy begins there,
         // without four leading blanks.
         c.writeText("ZARN: Can't find essential file!");
         c.lineEnd();
       },
       {"ZARN: Can't find essential file!\n"}},
      {"MessageOnTheBottomLine", {25, 1},
       [](Console& c) {
         c.writeText("ZARN: Can't find essential file!");
         c.lineEnd();
       },
       {"ZARN: Can't find essential file!\n"}},
      // A fitting text that does not fit behind the cursor starts a new line.
      {"FitRuleLineEnd", {1, 1},
       [](Console& c) {
         c.clearScreen();
         c.writeText(repeated('a', 60));
         c.writeText(repeated('b', 30));
       },
       {repeated('a', 60) + "\n", repeated('b', 30) + "\n"}},
      {"WrapFinishesTheLine", {1, 1},
       [](Console& c) {
         c.clearScreen();
         // Unlike the 30 characters above, 100 can fit on no line: 80 fill the first and 20 go to
         // the next, which goes out at the end.
         c.writeText(repeated('x', 100));
       },
       {repeated('x', 80) + "\n", repeated('x', 20) + "\n"}},
      {"ExactlyOneLineThenALineEnd", {1, 1},
       [](Console& c) {
         c.clearScreen();
         c.writeText(repeated('y', 80));
         // The full row has already used up its line, so this line end finishes an empty second
         // one and adds a lone LF.
         c.lineEnd();
       },
       {repeated('y', 80) + "\n", "\n"}},
      {"ZonesTrimmedAtTheLastNumber", {1, 1},
       [](Console& c) {
         c.clearScreen();
         // Zones are 14 columns wide: 350 follows its leading blank at index 15 and 400 at index
         // 29. The blanks after 400 are trimmed.
         for (int n : {345, 350, 400}) {
           c.writeNumber(n);
           c.nextZone();
         }
         c.lineEnd();
       },
       {" 345" + repeated(' ', 11) + "350" + repeated(' ', 11) + "400\n"}},
      // The run ends with text on the cursor's line: it goes out at the end.
      {"UnfinishedLastLine", {1, 1},
       [](Console& c) {
         c.clearScreen();
         c.writeText("Searching....");
       },
       {"Searching....\n"}},
      {"NothingBeforeTheFirstOutput", {12, 1}, [](Console& c) { c.lineEnd(); }, {}},
  };
  for (const CopyCase& c : cases) EXPECT_EQ(copyOf(c.start, c.script), c.writes) << c.label;
}

TEST(TextCopyDisplayTest, ScrollingKeepsEveryLineInOrder) {
  std::vector<std::string> expected;
  const auto writes = copyOf({1, 1}, [&](Console& c) {
    c.clearScreen();
    // With 24 lines in the text area, the line ends from the 24th on scroll it, 37 times in all.
    // Each line must go out before its row is overwritten.
    for (int n = 1; n <= 60; ++n) {
      c.writeText("line " + std::to_string(n));
      c.lineEnd();
      expected.push_back("line " + std::to_string(n) + "\n");
    }
    // The bottom-right cell: the scroll waits for the next output, which never comes.
    c.writeText(repeated('z', 80));
    // Sent by the restore at the console's end, as the cursor does not stand at column 1.
    expected.push_back(repeated('z', 80) + "\n");
  });
  EXPECT_EQ(writes, expected);
}

TEST(TextCopyDisplayTest, AFailedWriteStopsTheCopyAndNothingElse) {
  int calls = 0;
  std::unique_ptr<Console> console;
  auto copy = std::make_unique<TextCopyDisplay>([&](std::string_view) {
    ++calls;
    return false;
  });
  // Beside a screen that shows where the run's cursor goes.
  auto screen = std::make_unique<testing::MirrorDisplay>();
  const testing::MirrorDisplay& shown = *screen;
  console = std::make_unique<Console>(std::make_unique<DisplayPair>(std::move(screen), std::move(copy)), [](auto) {});
  console->clearScreen();
  console->writeText("first");
  console->lineEnd();
  EXPECT_EQ(calls, 1);
  console->writeText("second");
  console->lineEnd();
  console->restore();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(shown.placed.line, 3);
}

}  // namespace
}  // namespace zarn
