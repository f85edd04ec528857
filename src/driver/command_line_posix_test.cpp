/*
 * Checks that commandLineText leaves out argv[0], puts one blank between words and keeps the
 * blanks inside a word.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarn {
namespace {

TEST(CommandLineTest, JoinsTheShellsWordsWithSingleBlanks) {
  struct Case {
    std::vector<const char*> argv;
    std::string text;
  };
  // No word and one empty word give the same empty text.
  const Case cases[] = {
      {{"zarn"}, ""},
      {{"zarn", "a1"}, "a1"},
      {{"zarn", "a1 "}, "a1 "},
      {{"zarn", "a1", "b2"}, "a1 b2"},
      {{"zarn", ""}, ""},
      {{"zarn", " "}, " "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(commandLineText(static_cast<int>(c.argv.size()), c.argv.data()), c.text);
}

}  // namespace
}  // namespace zarn
