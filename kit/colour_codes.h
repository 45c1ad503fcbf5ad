// The two in-band colour notations of the door's texts: pipe codes ("|" and
// two decimal digits) and @X codes ("@X" and a PC attribute in hex). Each
// pass replaces a well-formed code by its ANSI sequence, or by nothing when
// the call does not use ANSI; anything else is text and stays.
#pragma once

#include <array>
#include <string_view>

#include "pc/rt/str.h"

namespace kit {

void TranslatePipeCodes(pc::Str255& text);
void TranslateAtCodes(pc::Str255& text);

// One @X code and its ANSI text. Codes 91 to 94 stand for the user colours
// of BbsConfig; their entries hold no text of their own.
struct AtCode {
  std::string_view code;
  std::string_view text;
};
inline constexpr int kAtCodeCount = 149;
extern const std::array<AtCode, kAtCodeCount> AtCodeTable;

// The text of code `code` (two upper-case hex digits), or null when the
// table has none.
const AtCode* FindAtCode(std::string_view code);

}  // namespace kit
