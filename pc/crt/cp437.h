// Code page 437 as the screen shows it: every code is a glyph, the control
// codes 1 to 31 and 127 included (the PC's video hardware draws them).
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// The Unicode character that looks like CP437 glyph `code`. Code 0 draws
// as a blank on the PC and reads as a space here.
char32_t Cp437ToUnicode(uint8_t code);
// The CP437 code whose glyph is `cp`, or -1 when the code page has none.
int UnicodeToCp437(char32_t cp);

void AppendUtf8(std::string& out, char32_t cp);
inline void AppendCp437AsUtf8(std::string& out, uint8_t code) { AppendUtf8(out, Cp437ToUnicode(code)); }

}  // namespace pc
