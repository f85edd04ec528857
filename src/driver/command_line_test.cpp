/*
 * Checks the removal of leading blanks, and then the flag check on text that has been stripped and
 * upper-cased first.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include "base/upper_case.h"

namespace zarn {
namespace {

TEST(CommandLineTest, RemovesLeadingBlanksOnly) {
  EXPECT_EQ(argumentText(""), "");
  EXPECT_EQ(argumentText("   "), "");
  EXPECT_EQ(argumentText("  a1"), "a1");
  EXPECT_EQ(argumentText(" a1 "), "a1 ");
  EXPECT_EQ(argumentText("\ta1"), "\ta1");
  EXPECT_EQ(argumentText(" a1 b2"), "a1 b2");
}

// The argument table: what the flag check makes of each argument text.
TEST(CommandLineTest, AcceptsALetterAToDAndADigitOneToEight) {
  struct Case {
    std::string argument;
    bool valid;
  };
  // "a1 " fails because the trailing blank makes three characters, and "@" is the character just
  // before "A". The literal "\x84" "1" is split because a hex escape would otherwise take in the 1
  // as a further digit.
  const Case cases[] = {
      {"a1", true},      {"A1", true},    {"D8", true},    {"d8", true},   {"b5", true},  {"a1 ", false},
      {"a1 b2", false},  {"a10", false},  {"a", false},    {"e1", false},  {"1a", false}, {"@1", false},
      {"a0", false},     {"a9", false},   {"aa", false},   {"\ta1", false}, {"\x84" "1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isValidFlag(upperCase(argumentText(c.argument))), c.valid) << c.argument;
}

}  // namespace
}  // namespace zarn
