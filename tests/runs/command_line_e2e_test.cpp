// The command line of a real zarn run: what each argument gives on the
// screen, in bells, in the exit status (2 for a refused one), on standard
// error (one line for a refused one), and that none of it touches the board.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runs/run_support.h"
#include "support/required_tool.h"
#include "support/temp_dir.h"

namespace zarn::testing {
namespace {

enum class Outcome { Usage, Bad, Accepted };

struct ArgumentCase {
  const char* label;
  std::vector<std::string> args;  // as the shell hands them over, already split
  Outcome outcome;
  const char* flag = "";  // the flag text an accepted argument is reported with; a refused one is quoted so
};

std::ostream& operator<<(std::ostream& out, const ArgumentCase& c) { return out << c.label; }

class CommandLineE2eTest : public ::testing::TestWithParam<ArgumentCase> {
 protected:
  void SetUp() override {
    ZARN_REQUIRE_TOOL(TmuxSession::available(), "tmux");
    // Nobody carries any flag, so an accepted argument ends on the
    // "No one has" line with the flag text in it and the board untouched.
    TestBoard board;
    board.users = {{"Sysop One", {0, 0, 0, 0}}, {"Another User", {0, 0, 0, 0}}};
    board.messages = {{10, 1, "Sysop One"}, {11, 1, "Another User"}};
    board.highest = 11;
    board.progress = " 10 \r\n";
    writeBoard(dir_.path().string(), board);
  }
  TempDir dir_;
};

TEST_P(CommandLineE2eTest, ShowsTheOutcomeAndLeavesTheBoardAlone) {
  const ArgumentCase& c = GetParam();
  const DirectorySnapshot before = snapshot(dir_.path());
  const TerminalRun run = runInTerminal(dir_.path(), c.args, 7, 20);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, c.outcome == Outcome::Bad ? 2 : 0);
  switch (c.outcome) {
    case Outcome::Usage:
      expectBannerScreen(run, kUsageLines);
      expectCursorAt(run, 12, 1);
      EXPECT_EQ(countBells(run.raw), 0);
      break;
    case Outcome::Bad:
      expectBannerScreen(run, {"ZARN: Incorrect command line. Type ZARN for help."});
      expectCursorAt(run, 4, 1);
      EXPECT_EQ(countBells(run.raw), 1);
      EXPECT_EQ(run.err, std::string("zarn: \"") + c.flag +
                             "\" is not a flag: a flag is a letter A-D and a digit 1-8, with nothing after it, "
                             "not even a blank\n");
      break;
    case Outcome::Accepted:
      expectBannerScreen(run, {std::string("Reading in user names...No one has ") + c.flag + " set!"});
      expectCursorAt(run, 4, 1);
      EXPECT_EQ(countBells(run.raw), 0);
      break;
  }
  if (c.outcome != Outcome::Bad) {
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(snapshot(dir_.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    ArgumentTable, CommandLineE2eTest,
    ::testing::Values(
        ArgumentCase{"Nothing", {}, Outcome::Usage},
        ArgumentCase{"EmptyWord", {""}, Outcome::Usage},
        ArgumentCase{"OneBlank", {" "}, Outcome::Usage},
        ArgumentCase{"BlanksOnly", {"   "}, Outcome::Usage},
        ArgumentCase{"A1Lower", {"a1"}, Outcome::Accepted, "A1"},
        ArgumentCase{"BlankThenA1", {" a1"}, Outcome::Accepted, "A1"},
        // Two empty words and a1 join to two blanks and a1.
        ArgumentCase{"SeveralBlanksThenA1", {"", "", "a1"}, Outcome::Accepted, "A1"},
        ArgumentCase{"D8", {"D8"}, Outcome::Accepted, "D8"},
        ArgumentCase{"B5Lower", {"b5"}, Outcome::Accepted, "B5"},
        ArgumentCase{"TrailingBlank", {"a1 "}, Outcome::Bad, "a1 "},
        ArgumentCase{"TwoWords", {"a1", "b2"}, Outcome::Bad, "a1 b2"},
        ArgumentCase{"ThreeCharacters", {"a10"}, Outcome::Bad, "a10"},
        ArgumentCase{"OneCharacter", {"a"}, Outcome::Bad, "a"},
        ArgumentCase{"LetterE", {"e1"}, Outcome::Bad, "e1"},
        ArgumentCase{"DigitFirst", {"1a"}, Outcome::Bad, "1a"},
        ArgumentCase{"AtSign", {"@1"}, Outcome::Bad, "@1"},
        ArgumentCase{"DigitZero", {"a0"}, Outcome::Bad, "a0"},
        ArgumentCase{"DigitNine", {"a9"}, Outcome::Bad, "a9"},
        ArgumentCase{"TwoLetters", {"aa"}, Outcome::Bad, "aa"},
        ArgumentCase{"TabThenA1", {"\ta1"}, Outcome::Bad, "\\x09a1"},
        // a-umlaut in code page 437, upper-cased to 8Eh: no letter A to D.
        ArgumentCase{"UmlautA", {"\x84" "1"}, Outcome::Bad, "\\x841"}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zarn::testing
