// The PC's ROM fonts, taken from the system's console fonts (PSF 1 or 2,
// gzip'd or not) and arranged by CP437 code, as the BIOS keeps them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pc {

struct PcFont {
  int height = 0;              // 8 or 16 rows of 8 pixels
  std::vector<uint8_t> rows;   // 256 glyphs of `height` bytes; bit 7 is the leftmost pixel
  std::vector<bool> has;       // by code: the font had a glyph for it
  const uint8_t* Glyph(uint8_t code) const { return rows.data() + code * height; }
};

// Loads a font whose glyphs are 8 pixels wide, finding each CP437 code's
// glyph through the font's Unicode table. Codes the font lacks stay blank.
std::optional<PcFont> LoadPcFont(const std::string& path);

// VPC_FONT16 / VPC_FONT8, else the VGA ROM fonts as the console-data
// package ships them (default8x16, and cp865-8x8 with its three code page
// 865 letters put back to 437's from Uni2-VGA8).
std::string Font16Path();
std::string Font8Path();

// The BIOS's 8 x 16 and 8 x 8 fonts. A font that lacks some CP437 glyphs
// (a Unicode console font given in VPC_FONT16, say) gets them from the
// other font, stretched or squeezed, so every code is drawn.
std::optional<PcFont> LoadRomFont16();
std::optional<PcFont> LoadRomFont8();

}  // namespace pc
