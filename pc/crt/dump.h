// The screen dump: P.txt (the glyphs as UTF-8, one line a row), P.attr (two
// hex digits an attribute, one line a row) and P.png (the screen in the
// 8 x 16 font), written at the end of the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/crt/font.h"
#include "pc/crt/screen_view.h"

namespace pc {

// True when the prefix names a file in an existing directory.
bool DumpPrefixUsable(const std::string& prefix);

void WriteScreenDump(const std::string& prefix, const ScreenView& view);

// The text screen drawn in a font of 8-pixel-wide glyphs: width * height
// VGA colour numbers (0 to 15, as in kVgaPalette), row after row.
struct ScreenPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};
ScreenPicture DrawScreen(const ScreenView& view, const PcFont& font);

// The three renderings, for the dump and for tests.
std::string ScreenText(const ScreenView& view);
std::string ScreenAttrs(const ScreenView& view);
bool WriteScreenPng(const std::string& path, const ScreenView& view);

}  // namespace pc
