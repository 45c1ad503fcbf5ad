// Graphics frames as terminal text: each cell an upper half block whose
// foreground is the upper pixel and background the lower one, in 24-bit
// colour, the picture scaled to the largest 4:3 area the terminal holds
// and centred. Only the cells that changed since the last render are sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/vga/vga.h"

namespace pc {

// The smallest terminal a picture is drawn on.
inline constexpr int kTermVideoMinCols = 32;
inline constexpr int kTermVideoMinRows = 12;

class TermVideo {
 public:
  // The bytes that bring a terminal of `cols` x `rows` from what was last
  // rendered to `frame`. A terminal too small gets one line that says so.
  std::string Render(const VgaFrame& frame, int cols, int rows);
  // The terminal was cleared or drawn on by someone else.
  void Reset() { shadow_.clear(); }

 private:
  struct Cell {
    uint32_t top, bottom;
    friend bool operator==(const Cell&, const Cell&) = default;
  };
  std::vector<Cell> shadow_;
  int cols_ = 0, rows_ = 0;
  bool too_small_ = false;
};

}  // namespace pc
