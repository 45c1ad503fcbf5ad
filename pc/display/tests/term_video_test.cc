// Frames rendered for a terminal, read back through libvterm: each cell an
// upper half block with the two pixels' colours, in a centred 4:3 area.
#include <gtest/gtest.h>
#include <vterm.h>

#include <string>

#include "pc/display/term_video.h"

namespace pc {
namespace {

class Terminal {
 public:
  Terminal(int rows, int cols) : vt_(vterm_new(rows, cols)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Terminal() { vterm_free(vt_); }
  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  VTermScreenCell Cell(int x, int y) {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{y, x}, &cell);
    return cell;
  }
  static uint32_t Rgb(VTermColor colour) {
    return VTERM_COLOR_IS_RGB(&colour) ? uint32_t{colour.rgb.red} << 16 | colour.rgb.green << 8 | colour.rgb.blue
                                       : 0xFF000000;
  }
  std::string Row(int y, int cols) {
    std::string text;
    for (int x = 0; x < cols; ++x) {
      uint32_t ch = Cell(x, y).chars[0];
      text += ch ? static_cast<char>(ch) : ' ';
    }
    return text;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

// 320 x 200: red on the left half, blue on the right, a white top row band.
VgaFrame TestFrame() {
  VgaFrame frame;
  frame.width = 320;
  frame.height = 200;
  frame.pixels.assign(320 * 200, 0);
  frame.palette[1] = 0xFF0000;
  frame.palette[2] = 0x0000FF;
  frame.palette[3] = 0xFFFFFF;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) frame.pixels[y * 320 + x] = y < 25 ? 3 : x < 160 ? 1 : 2;
  return frame;
}

TEST(TermVideo, HalfBlocksCarryTwoPixelsInACentredFourByThreeArea) {
  // 100 x 24: 64 x 48 pixels fit at 4:3, columns 18 to 81.
  Terminal term(24, 100);
  TermVideo video;
  term.Feed(video.Render(TestFrame(), 100, 24));
  struct Probe {
    int x, y;
    uint32_t top, bottom;
  };
  const Probe probes[] = {{18, 0, 0xFFFFFF, 0xFFFFFF}, {18, 2, 0xFFFFFF, 0xFFFFFF}, {18, 3, 0xFF0000, 0xFF0000}, {49, 10, 0xFF0000, 0xFF0000},
                          {50, 10, 0x0000FF, 0x0000FF}, {81, 23, 0x0000FF, 0x0000FF}};
  for (const Probe& p : probes) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    VTermScreenCell cell = term.Cell(p.x, p.y);
    EXPECT_EQ(cell.chars[0], 0x2580u);
    EXPECT_EQ(Terminal::Rgb(cell.fg), p.top);
    EXPECT_EQ(Terminal::Rgb(cell.bg), p.bottom);
  }
  EXPECT_EQ(term.Cell(17, 10).chars[0], 0u);
  EXPECT_EQ(term.Cell(82, 10).chars[0], 0u);
}

TEST(TermVideo, SendsOnlyWhatChangedAndAllAfterAResize) {
  Terminal term(24, 64);
  TermVideo video;
  VgaFrame frame = TestFrame();
  std::string first = video.Render(frame, 64, 24);
  term.Feed(first);
  EXPECT_EQ(video.Render(frame, 64, 24), "");
  for (int y = 100; y < 110; ++y)
    for (int x = 0; x < 10; ++x) frame.pixels[y * 320 + x] = 2;
  std::string change = video.Render(frame, 64, 24);
  term.Feed(change);
  EXPECT_LT(change.size() * 20, first.size());
  // 10 x 10 source pixels are two cells wide and a cell and a half high.
  EXPECT_EQ(Terminal::Rgb(term.Cell(0, 12).fg), 0x0000FFu);
  EXPECT_EQ(Terminal::Rgb(term.Cell(1, 12).bg), 0x0000FFu);
  EXPECT_EQ(Terminal::Rgb(term.Cell(2, 12).fg), 0xFF0000u);
  EXPECT_GT(video.Render(frame, 80, 24).size(), first.size() / 2);
}

TEST(TermVideo, ATerminalTooSmallGetsOneLineSayingSo) {
  Terminal term(10, 40);
  TermVideo video;
  term.Feed(video.Render(TestFrame(), 40, 10));
  EXPECT_EQ(term.Row(0, 40), "The terminal is too small for graphics (");
  EXPECT_EQ(term.Row(2, 40), std::string(40, ' '));
  EXPECT_EQ(video.Render(TestFrame(), 40, 10), "");
}

}  // namespace
}  // namespace pc
