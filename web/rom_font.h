// The VGA ROM's 8 x 16 font in CP437 order, 16 bytes a glyph, bit 7 the
// leftmost pixel: the BIOS's font as the screen dump loads it, written out
// at build time (web/rom_font_gen.cc) so that the page carries it.
#pragma once

#include <cstdint>

namespace web {

extern const uint8_t kRomFont16[256 * 16];

}  // namespace web
