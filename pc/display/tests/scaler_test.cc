// Sharp scaling of frames into a window: lines as tall as each other where
// the window is a whole multiple, at most one mixed row between lines where
// it is not (with two rows a line or more), and a redraw of the changed
// part equal to drawing it all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/display/scaler.h"

namespace pc {
namespace {

// Rows and columns alternate between black and white, so every window
// pixel is black, white, or a mix that shows where two pixels met.
VgaFrame Checks(int width, int height) {
  VgaFrame frame;
  frame.width = width;
  frame.height = height;
  frame.palette[0] = 0x000000;
  frame.palette[1] = 0xFFFFFF;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) frame.pixels.push_back(static_cast<uint8_t>((x + y) % 2));
  return frame;
}

struct Buffer {
  int width, height;
  std::vector<uint32_t> pixels;
  Buffer(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0xDEADBEEF) {}
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(pixels.data()); }
  uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

uint32_t (&Mapped(const VgaFrame& frame))[256] {
  static uint32_t mapped[256];
  for (int i = 0; i < 256; ++i) mapped[i] = frame.palette[i];
  return mapped;
}

void DrawAll(FrameScaler& scaler, const VgaFrame& frame, Buffer& out) {
  scaler.Resize(frame.width, frame.height, out.width, out.height);
  scaler.Draw(frame, Mapped(frame), out.Bytes(), out.width * 4, scaler.RowsOf(0, frame.height),
              scaler.ColumnsOf(0, frame.width));
}

// How tall each frame row is in the window (column 0 of a checked frame,
// where rows alternate black and white): its rows of its own plus its share
// of the mixed rows at its edges; and the most mixed rows found together.
// Read only where every line has a row of its own.
struct Heights {
  std::vector<int> pure;       // by frame row
  std::vector<double> height;  // by frame row
  int most_mixed_together = 0;
};
Heights RowHeights(const Buffer& out, int frame_height) {
  Heights h;
  h.pure.assign(static_cast<std::size_t>(frame_height), 0);
  h.height.assign(static_cast<std::size_t>(frame_height) + 1, 0.0);
  int line = 0, mixed = 0;
  for (int y = 0; y < out.height && line < frame_height; ++y) {
    uint32_t c = out.At(0, y) & 0xFFFFFF;
    if (c == 0x000000 || c == 0xFFFFFF) {
      if ((c ? 1 : 0) != line % 2) ++line;
      if (line >= frame_height) break;
      ++h.pure[static_cast<std::size_t>(line)];
      h.height[static_cast<std::size_t>(line)] += 1;
      mixed = 0;
    } else {
      // Between this line and the next; odd lines are white.
      double white = (c & 0xFF) / 255.0, own = line % 2 ? white : 1 - white;
      h.height[static_cast<std::size_t>(line)] += own;
      h.height[static_cast<std::size_t>(line) + 1] += 1 - own;
      ++line;
      h.most_mixed_together = std::max(h.most_mixed_together, ++mixed);
    }
  }
  h.height.pop_back();
  return h;
}

TEST(FrameScaler, LinesAreAsTallAsEachOtherAndEdgesMixAtMostOneRow) {
  struct Case {
    int frame_w, frame_h, area_w, area_h;
    int rows_a_line;  // 0: not a whole multiple
  };
  const Case cases[] = {
      {320, 200, 1067, 800, 4}, {320, 400, 1067, 800, 2}, {320, 400, 533, 400, 1},
      {320, 200, 640, 480, 0},  {320, 400, 640, 480, 0},  {320, 200, 1280, 960, 0}, {320, 400, 1000, 900, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frame_w) + "x" + std::to_string(c.frame_h) + " in " + std::to_string(c.area_w) +
                 "x" + std::to_string(c.area_h));
    FrameScaler scaler;
    VgaFrame frame = Checks(c.frame_w, c.frame_h);
    Buffer out(c.area_w, c.area_h);
    DrawAll(scaler, frame, out);
    Heights h = RowHeights(out, c.frame_h);
    if (c.rows_a_line) {
      EXPECT_EQ(*std::min_element(h.pure.begin(), h.pure.end()), c.rows_a_line);
      EXPECT_EQ(*std::max_element(h.pure.begin(), h.pure.end()), c.rows_a_line);
      EXPECT_EQ(h.most_mixed_together, 0);
    }
    // With two rows a line or more, every line keeps a row of its own,
    // and each is as tall as the next, its edges' mixed rows shared out.
    if (c.area_h >= 2 * c.frame_h) {
      EXPECT_LE(h.most_mixed_together, 1);
      double each = static_cast<double>(c.area_h) / c.frame_h;
      for (int y = 0; y < c.frame_h; ++y) ASSERT_NEAR(h.height[static_cast<std::size_t>(y)], each, 0.01) << "line " << y;
    }
    // Along a row the same: one mixed column at most between two pixels.
    int mixed_run = 0, most_mixed = 0;
    for (int x = 0; x < out.width; ++x) {
      uint32_t px = out.At(x, 0) & 0xFFFFFF;
      mixed_run = (px == 0 || px == 0xFFFFFF) ? 0 : mixed_run + 1;
      most_mixed = std::max(most_mixed, mixed_run);
    }
    if (c.area_w >= 2 * c.frame_w) {
      EXPECT_LE(most_mixed, 1);
    }
    for (uint32_t px : out.pixels) ASSERT_NE(px, 0xDEADBEEF);  // every pixel drawn
  }
}

// Only the window pixels that the changed frame pixels reach are drawn
// again, and the picture is the one a full draw of the new frame makes.
TEST(FrameScaler, DrawingTheChangedPartEqualsDrawingAll) {
  const int sizes[][2] = {{640, 480}, {1067, 800}, {533, 400}, {200, 150}};
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    VgaFrame before = Checks(320, 400), after = before;
    after.palette[2] = 0x3366CC;
    for (int y = 117; y < 131; ++y)
      for (int x = 31; x < 34; ++x) after.pixels[static_cast<std::size_t>(y) * 320 + x] = 2;
    FrameScaler scaler;
    Buffer part(w, h), all(w, h);
    DrawAll(scaler, before, part);
    scaler.Draw(after, Mapped(after), part.Bytes(), w * 4, scaler.RowsOf(117, 131), scaler.ColumnsOf(31, 34));
    FrameScaler fresh;
    DrawAll(fresh, after, all);
    int differ = 0;
    for (std::size_t i = 0; i < all.pixels.size(); ++i) differ += part.pixels[i] != all.pixels[i];
    EXPECT_EQ(differ, 0);
    FrameScaler::Span rows = scaler.RowsOf(117, 131);
    EXPECT_LT(rows.end - rows.first, h / 10);
  }
}

TEST(FrameScaler, MixesEachChannelByWeight) {
  const struct {
    uint32_t a, b, weight, mixed;
  } cases[] = {{0x00000000, 0xFFFFFFFF, 0, 0x00000000},   {0x00000000, 0xFFFFFFFF, 256, 0xFFFFFFFF},
               {0x00000000, 0xFFFFFFFF, 128, 0x7F7F7F7F}, {0x10204080, 0x30604000, 64, 0x18304060},
               {0xFF0000FF, 0x00FF00FF, 192, 0x3FBF00FF}};
  for (auto c : cases) EXPECT_EQ(MixPixels(c.a, c.b, c.weight), c.mixed) << std::hex << c.a << " " << c.b;
}

TEST(FrameScaler, TheWindowStartsWithTwoOrOneRowsALineInTheFourByThreeShape) {
  EXPECT_EQ(FirstWindowSize(1024).height, 800);
  EXPECT_EQ(FirstWindowSize(1024).width, 1067);
  EXPECT_EQ(FirstWindowSize(768).height, 400);
  EXPECT_EQ(FirstWindowSize(0).height, 400);
  const struct {
    int w, h;
    PictureArea area;
  } cases[] = {{1067, 800, {0, 0, 1067, 800}}, {640, 480, {0, 0, 640, 480}}, {1000, 400, {233, 0, 533, 400}},
               {800, 1000, {0, 200, 800, 600}}};
  for (auto c : cases) {
    PictureArea a = PictureIn(c.w, c.h);
    EXPECT_EQ(a.left, c.area.left);
    EXPECT_EQ(a.top, c.area.top);
    EXPECT_EQ(a.width, c.area.width);
    EXPECT_EQ(a.height, c.area.height);
  }
}

}  // namespace
}  // namespace pc
