/*
 * Checks the glyph table from two sides: chosen codes against UTF-8 literals written out by hand,
 * then all 256 codes in a sweep that decodes the bytes again and compares them with cp437Glyph.
 */
#include "console/cp437_glyphs.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {
namespace {

std::string utf8Of(unsigned char code) {
  char bytes[3];
  // The bytes carry no NUL at the end; the count that cp437Utf8 returns is what bounds the string.
  return std::string(bytes, cp437Utf8(code, bytes));
}

TEST(Cp437GlyphsTest, CodesGoOutAsTheBytesOfTheirGlyphsOnAnyHost) {
  const struct {
    unsigned char code;
    std::string bytes;
  } cases[] = {
      {0x00, " "},             // a blank, never a NUL byte
      {0x01, "\u263A"},        // smiling face
      {0x0D, "\u266A"},
      {0x1F, "\u25BC"},
      {'A', "A"},
      {'~', "~"},
      {0x7F, "\u2302"},        // house
      {0x80, "\u00C7"},        // two bytes
      {0x84, "\u00E4"},
      {0xB3, "\u2502"},        // three bytes
      {0xDB, "\u2588"},
      {0xE1, "\u00DF"},
      {0xFE, "\u25A0"},
      {0xFF, "\u00A0"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8Of(c.code), c.bytes) << int{c.code};
}

TEST(Cp437GlyphsTest, EveryCodeHasADistinctGlyphAndWellFormedUtf8) {
  std::u32string seen;
  for (int code = 0; code < 256; ++code) {
    const char32_t glyph = cp437Glyph(static_cast<unsigned char>(code));
    // Recording 00h as well would make 20h fail as a duplicate.
    if (code > 0) {  // 00h shows as the blank of 20h
      EXPECT_EQ(seen.find(glyph), std::u32string::npos) << code;
      seen += glyph;
    }
    const std::string bytes = utf8Of(static_cast<unsigned char>(code));
    // Decoded again, the bytes give the glyph back.
    char32_t decoded = static_cast<unsigned char>(bytes[0]);
    // For C7h the bytes are C3 87: 03h << 6 gives C0h, and 07h completes it.
    if (bytes.size() == 2) decoded = (decoded & 0x1F) << 6 | (static_cast<unsigned char>(bytes[1]) & 0x3F);
    if (bytes.size() == 3)
      decoded = (decoded & 0x0F) << 12 | (static_cast<unsigned char>(bytes[1]) & 0x3F) << 6 |
                (static_cast<unsigned char>(bytes[2]) & 0x3F);
    EXPECT_EQ(decoded, glyph) << code;
    // An overlong form such as C1 81 would also decode to 41h, so the length is checked
    // separately.
    EXPECT_EQ(bytes.size(), glyph < 0x80 ? 1u : glyph < 0x800 ? 2u : 3u) << code;
  }
}

}  // namespace
}  // namespace zarn
