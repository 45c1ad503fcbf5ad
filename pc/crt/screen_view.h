// What a renderer or the dump needs to see of the text screen.
#pragma once

#include <cstdint>

#include "pc/crt/crt.h"

namespace pc {

// The 16 colours of the VGA's default text palette, 0xRRGGBB.
inline constexpr uint32_t kVgaPalette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

inline constexpr uint8_t kAttrBlink = 0x80;
inline uint8_t AttrForeground(uint8_t attr) { return attr & 0x0F; }
inline uint8_t AttrBackground(uint8_t attr) { return attr >> 4 & 0x07; }

struct ScreenView {
  const ScreenCell* cells;  // row after row, `stride` cells apart
  int stride;
  int cols, rows;
  int cursor_x, cursor_y;  // 0-based
  bool cursor_visible;
  const ScreenCell& At(int x, int y) const { return cells[y * stride + x]; }
};

// The console's screen as it is now.
ScreenView CurrentScreen();

}  // namespace pc
