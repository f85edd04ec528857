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
  for (const Case& c : cases) EXPECT_EQ(kUpperCaseTable[c.in], c.out) << "byte " << int(c.in);
}

TEST(UpperCaseTest, EveryOtherByteIsUnchanged) {
  int changed = 0;
  for (int b = 0; b < 256; ++b)
    if (kUpperCaseTable[static_cast<unsigned char>(b)] != b) ++changed;
  EXPECT_EQ(changed, 26 + 7);
}

TEST(UpperCaseTest, KeepsLengthAndEmbeddedBytes) {
  const std::string text("john smith \0x\x84", 14);
  const std::string upper = upperCase(text);
  EXPECT_EQ(upper, std::string("JOHN SMITH \0X\x8E", 14));
}

TEST(UpperCaseTest, WordAtATimeAgreesWithTheTableForEveryByteInEveryPlace) {
  // Each byte value in each place of texts whose other bytes sit at the edges
  // of a-z ('`' 'a' 'z' '{' '@' 'A' 'Z' '['), of lengths that end inside a word
  // and on its edge, so a carry between bytes or a missed tail would show.
  const std::string edges = "`az{@AZ[";
  for (const std::size_t length : {1u, 7u, 8u, 9u, 16u, 23u, 35u}) {
    for (std::size_t place = 0; place < length; ++place) {
      for (int b = 0; b < 256; ++b) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += edges[(i + place) % edges.size()];
        text[place] = static_cast<char>(b);
        std::string expected = text;
        for (char& c : expected) c = static_cast<char>(kUpperCaseTable[static_cast<unsigned char>(c)]);
        std::string out(length, '\x01');
        upperCaseInto(text, out.data());
        ASSERT_EQ(out, expected) << "byte " << b << " at " << place << " of " << length;
        upperCaseInto(text, text.data());  // in place
        ASSERT_EQ(text, expected) << "in place: byte " << b << " at " << place << " of " << length;
      }
    }
  }
}

}  // namespace
}  // namespace zarn
