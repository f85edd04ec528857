// The glyphs of code page 437 for terminals that take UTF-8: what a PC
// screen shows for each code outside 32..126.
#pragma once

#include <cstddef>

namespace zarn {

/// The Unicode code point of the glyph a PC shows for code (00h as a blank).
char32_t cp437Glyph(unsigned char code);

/// Puts the UTF-8 bytes of code's glyph into out (room for 3 bytes) and
/// returns how many. Built from the code point's value, so the bytes are the
/// same on every host whatever its byte order.
std::size_t cp437Utf8(unsigned char code, char* out);

}  // namespace zarn
