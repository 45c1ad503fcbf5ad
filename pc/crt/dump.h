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

// The three renderings, for the dump and for tests.
std::string ScreenText(const ScreenView& view);
std::string ScreenAttrs(const ScreenView& view);
bool WriteScreenPng(const std::string& path, const ScreenView& view);

// The screen as the PNG dump draws it: eight pixels a column, a glyph row a
// line, each pixel an index into kVgaPalette (blinking text in its "on"
// phase). The PNG dump and the video recorder both draw with it.
struct ScreenPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // row after row
};
void DrawScreen(const ScreenView& view, const PcFont& font, ScreenPicture& picture);

}  // namespace pc
