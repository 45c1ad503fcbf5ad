// Frames scaled into a window sharply: every frame pixel becomes a block of
// whole window pixels, and where the window's size is not a whole multiple
// of the frame's, the window pixel that takes in the edge between two frame
// pixels gets their colours mixed by how much of each it covers. Where the
// window gives a line two rows or more, there is at most one mixed row
// between two lines (and one mixed column between two pixels); no line is
// a row taller than the next, as nearest-pixel scaling made every fifth
// line of 400 in 480 rows.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/vga/vga.h"

namespace pc {

// Where the picture lies in a window: the largest area of the monitor's
// 4:3 shape that fits, centred.
struct PictureArea {
  int left, top, width, height;
};
PictureArea PictureIn(int window_width, int window_height);

struct WindowSize {
  int width, height;
};
// The window's first size: the VGA's 400 scan lines each on the same
// number of rows (two where the screen's usable area is tall enough, else
// one), and the width that gives the 4:3 shape.
WindowSize FirstWindowSize(int usable_height);

class FrameScaler {
 public:
  // The frame's size and the picture area's; true when they changed, and
  // the whole picture must be drawn again.
  bool Resize(int frame_width, int frame_height, int area_width, int area_height);
  // `mix` false: the buffer's pixels are not four 8-bit channels, and each
  // window pixel takes the frame pixel it covers most.
  void SetMixing(bool mix) { mix_ = mix; }

  struct Span {
    int first, end;  // window pixels [first, end) along one axis
  };
  // The window pixels that frame pixels [first, end) reach.
  Span ColumnsOf(int first, int end) const { return Reach(columns_, first, end); }
  Span RowsOf(int first, int end) const { return Reach(rows_, first, end); }

  // Draws window rows and columns `rows` x `columns` of the picture from
  // the frame into `out` (the picture area's top-left pixel; `pitch` bytes
  // a row), with `mapped` the 256 DAC entries as the buffer's pixels.
  void Draw(const VgaFrame& frame, const uint32_t (&mapped)[256], uint8_t* out, int pitch, Span rows,
            Span columns);

 private:
  // A window pixel along one axis: the first frame pixel it covers, and the
  // weight (of 256) of the next one, 0 when it lies within one.
  struct Tap {
    int first;
    uint32_t next_weight;
  };
  static void BuildAxis(std::vector<Tap>& taps, int source, int dest);
  static Span Reach(const std::vector<Tap>& taps, int first, int end);
  void ScaleRow(const uint8_t* in, const uint32_t (&mapped)[256], uint32_t* out, Span columns) const;

  int frame_width_ = 0, frame_height_ = 0;
  std::vector<Tap> columns_, rows_;
  bool mix_ = true;
  std::vector<uint32_t> upper_, lower_;  // the two frame rows a mixed row takes in, scaled
};

// Two pixels of four 8-bit channels mixed, `weight` (of 256) of the second.
uint32_t MixPixels(uint32_t first, uint32_t second, uint32_t weight);

}  // namespace pc
