#include "base/upper_case.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(UpperCaseTest, MapsLettersAndTheSevenCodePageLettersOnly) {
  struct Case {
    unsigned char in, out;
  };
  const Case cases[] = {
      {'a', 'A'},   {'z', 'Z'},   {'m', 'M'},   {'A', 'A'},   {'1', '1'},   {' ', ' '},   {'{', '{'},
      {'`', '`'},   {0x84, 0x8E}, {0x94, 0x99}, {0x81, 0x9A}, {0x82, 0x90}, {0xA4, 0xA5}, {0x86, 0x8F},
      {0x87, 0x80}, {0x91, 0x91}, {0x8E, 0x8E}, {0x00, 0x00}, {0x09, 0x09}, {0xFF, 0xFF}, {0xA0, 0xA0},
  };
  for (const Case& c : cases) EXPECT_EQ(upperCaseByte(c.in), c.out) << "byte " << int(c.in);
}

TEST(UpperCaseTest, EveryOtherByteIsUnchanged) {
  int changed = 0;
  for (int b = 0; b < 256; ++b)
    if (upperCaseByte(static_cast<unsigned char>(b)) != b) ++changed;
  EXPECT_EQ(changed, 26 + 7);
}

TEST(UpperCaseTest, KeepsLengthAndEmbeddedBytes) {
  const std::string text("john smith \0x\x84", 14);
  const std::string upper = upperCase(text);
  EXPECT_EQ(upper, std::string("JOHN SMITH \0X\x8E", 14));
}

}  // namespace
}  // namespace zarn
