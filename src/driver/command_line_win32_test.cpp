#include "driver/command_line.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

struct NameCase {
  const char* commandLine;
  const char* after;     // textAfterProgramName
  const char* argument;  // what the driver makes of it
};

TEST(CommandLineWin32Test, ProgramNameEndsAtTheFirstBlankOrTabOutsideQuotes) {
  const NameCase cases[] = {
      {"zarn", "", ""},
      {"zarn   ", "   ", ""},                     // blanks only: the usage text
      {"zarn a1", " a1", "a1"},
      {"zarn  a1", "  a1", "a1"},                 // every leading blank goes
      {"zarn a1 ", " a1 ", "a1 "},                // the trailing blank stays: bad
      {"zarn\ta1", "\ta1", "\ta1"},               // a tab is no blank: bad
      {"ZARN.EXE b5", " b5", "b5"},
      {"\"C:\\Program Files\\ZARN\\zarn.exe\" a1", " a1", "a1"},
      {"\"C:\\Program Files\"\\zarn.exe  d8", "  d8", "d8"},  // quoting switched on and off inside the name
      {"\"C:\\My Board\\zarn.exe\"", "", ""},
      {"\"unclosed quote a1", "", ""},
      {"zarn \"a1\"", " \"a1\"", "\"a1\""},       // quotes after the name are the user's
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.commandLine);
    EXPECT_EQ(textAfterProgramName(c.commandLine), c.after);
    EXPECT_EQ(argumentText(textAfterProgramName(c.commandLine)), c.argument);
  }
}

}  // namespace
}  // namespace zarn
