// The screen dump: P.txt (the glyphs as UTF-8, one line a row), P.attr (two
// hex digits an attribute, one line a row) and P.png (the screen in the
// 8 x 16 font), written at the end of the program.
#pragma once

#include <string>

#include "pc/crt/screen_view.h"

namespace pc {

// True when the prefix names a file in an existing directory.
bool DumpPrefixUsable(const std::string& prefix);

void WriteScreenDump(const std::string& prefix, const ScreenView& view);

// The three renderings, for the dump and for tests.
std::string ScreenText(const ScreenView& view);
std::string ScreenAttrs(const ScreenView& view);
bool WriteScreenPng(const std::string& path, const ScreenView& view);

}  // namespace pc
