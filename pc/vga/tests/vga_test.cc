#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "pc/bus/bus.h"
#include "pc/clock/clock.h"
#include "pc/mem/mem.h"
#include "pc/vga/vga.h"

namespace pc {
namespace {

void Out(uint16_t port, uint8_t value) { Out8(port, value); }
uint8_t In(uint16_t port) { return In8(port); }
void OutIndexed(uint16_t port, uint8_t index, uint8_t value) { Out16(port, static_cast<uint16_t>(value << 8 | index)); }
uint8_t InIndexed(uint16_t port, uint8_t index) {
  Out(port, index);
  return In(static_cast<uint16_t>(port + 1));
}

// Mode 13h reprogrammed the way a program unchains it into 320 x 400.
void SetTallMode() {
  VgaSetMode(0x13, false);
  OutIndexed(0x3CE, 5, InIndexed(0x3CE, 5) & ~0x10);
  OutIndexed(0x3CE, 6, InIndexed(0x3CE, 6) & ~0x02);
  OutIndexed(0x3C4, 4, (InIndexed(0x3C4, 4) & ~0x08) | 0x04);
  OutIndexed(0x3D4, 9, InIndexed(0x3D4, 9) & 0x70);
  OutIndexed(0x3D4, 0x14, InIndexed(0x3D4, 0x14) & ~0x40);
  OutIndexed(0x3D4, 0x17, InIndexed(0x3D4, 0x17) | 0x40);
}

class VgaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VPC_VGA");
    SetClockForTest(PcDateTime{1995, 3, 7, 2, 9, 5, 33, 0}, true);
    MemStartup();
    VgaStartup();
  }
};

TEST_F(VgaTest, DacIndexMovesOnAfterEveryThirdValueAndWraps) {
  Out(0x3C8, 254);
  const uint8_t values[] = {1, 2, 3, 4, 5, 6, 7, 8, 0xFF};
  for (uint8_t v : values) Out(0x3C9, v);
  EXPECT_EQ(In(0x3C8), 1);  // 254, 255, then 0 and on to 1
  Out(0x3C7, 254);
  EXPECT_EQ(In(0x3C7), 3);  // the DAC is in read mode
  uint8_t back[9];
  for (uint8_t& b : back) b = In(0x3C9);
  const uint8_t expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 0x3F};  // six bits kept
  EXPECT_TRUE(std::equal(std::begin(back), std::end(back), std::begin(expected)));
  // A value left half-written stays pending until the index is set again.
  Out(0x3C8, 10);
  Out(0x3C9, 20);
  Out(0x3C8, 11);
  Out(0x3C9, 30);
  Out(0x3C9, 31);
  Out(0x3C9, 32);
  Out(0x3C7, 11);
  EXPECT_EQ(In(0x3C9), 30);
  EXPECT_EQ(In(0x3C9), 31);
  EXPECT_EQ(In(0x3C9), 32);
}

TEST_F(VgaTest, ChainedModeSpreadsBytesOverThePlanesInPixelOrder) {
  VgaSetMode(0x13, false);
  for (uint16_t a = 0; a < 8; ++a) WriteMem8(0xA000, a, static_cast<uint8_t>(0x10 + a));
  WriteMem16(0xA000, 320 * 199 + 318, 0x5A6B);
  for (uint16_t a = 0; a < 8; ++a) {
    SCOPED_TRACE(a);
    EXPECT_EQ(VgaPlaneByte(a % 4, a & ~3), 0x10 + a);
    EXPECT_EQ(ReadMem8(0xA000, a), 0x10 + a);
  }
  EXPECT_EQ(ReadMem16(0xA000, 320 * 199 + 318), 0x5A6B);
  VgaFrame frame;
  VgaRender(frame);
  ASSERT_EQ(frame.width, 320);
  ASSERT_EQ(frame.height, 200);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(frame.pixels[x], 0x10 + x);
  EXPECT_EQ(frame.pixels[199 * 320 + 318], 0x6B);
  EXPECT_EQ(frame.pixels[199 * 320 + 319], 0x5A);
  // The map mask still gates a chained write.
  OutIndexed(0x3C4, 2, 0x0E);
  WriteMem8(0xA000, 4, 0x99);
  WriteMem8(0xA000, 5, 0x98);
  EXPECT_EQ(ReadMem8(0xA000, 4), 0x14);
  EXPECT_EQ(ReadMem8(0xA000, 5), 0x98);
}

TEST_F(VgaTest, UnchainedModeWritesEveryMaskedPlaneAndReadsTheMappedOne) {
  SetTallMode();
  OutIndexed(0x3C4, 2, 0x0F);
  WriteMem8(0xA000, 100, 7);  // four pixels at once
  OutIndexed(0x3C4, 2, 0x04);
  WriteMem8(0xA000, 100, 9);  // only plane 2
  for (int plane = 0; plane < 4; ++plane) {
    SCOPED_TRACE(plane);
    EXPECT_EQ(VgaPlaneByte(plane, 100), plane == 2 ? 9 : 7);
    OutIndexed(0x3CE, 4, static_cast<uint8_t>(plane));
    EXPECT_EQ(ReadMem8(0xA000, 100), plane == 2 ? 9 : 7);
  }
  // Pixel (x, y) is plane x mod 4 at y * 80 + x div 4, all 400 rows.
  const int points[][3] = {{0, 0, 1}, {1, 0, 2}, {3, 0, 3}, {317, 0, 4}, {5, 1, 5}, {319, 399, 6}};
  for (auto [x, y, c] : points) {
    OutIndexed(0x3C4, 2, static_cast<uint8_t>(1 << (x % 4)));
    WriteMem8(0xA000, static_cast<uint16_t>(y * 80 + x / 4), static_cast<uint8_t>(c));
  }
  VgaFrame frame;
  VgaRender(frame);
  ASSERT_EQ(frame.width, 320);
  ASSERT_EQ(frame.height, 400);
  for (auto [x, y, c] : points) EXPECT_EQ(frame.pixels[y * 320 + x], c) << x << "," << y;
  EXPECT_EQ(frame.pixels[1 * 320 + 4], 0);
}

TEST_F(VgaTest, GeometryFollowsTheRegisters) {
  struct Case {
    const char* what;
    uint8_t max_scan_line;  // CRTC 9
    uint8_t display_end;    // CRTC 12h
    uint8_t overflow;       // CRTC 7
    uint8_t total;          // CRTC 6
    int rows, scan_lines, frame_lines;
  };
  const Case cases[] = {
      {"mode 13h: each of 200 rows on two lines", 0x41, 0x8F, 0x1F, 0xBF, 200, 400, 449},
      {"maximum scan line 0: 400 rows", 0x40, 0x8F, 0x1F, 0xBF, 400, 400, 449},
      {"double scan instead", 0x80, 0x8F, 0x1F, 0xBF, 200, 400, 449},
      {"both: four lines a row", 0x81, 0x8F, 0x1F, 0xBF, 100, 400, 449},
      {"display end without its bit 8", 0x41, 0x8F, 0x1D, 0xBF, 72, 144, 449},
      {"480 lines in a 525-line frame, total's bit 9", 0x40, 0xDF, 0x26, 0x0B, 480, 480, 525},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VgaSetMode(0x13, false);
    OutIndexed(0x3D4, 9, c.max_scan_line);
    OutIndexed(0x3D4, 0x12, c.display_end);
    OutIndexed(0x3D4, 7, c.overflow);
    OutIndexed(0x3D4, 6, c.total);
    VgaGeometry g = VgaCurrentGeometry();
    EXPECT_TRUE(g.graphics);
    EXPECT_EQ(g.width, 320);
    EXPECT_EQ(g.rows, c.rows);
    EXPECT_EQ(g.scan_lines, c.scan_lines);
    EXPECT_EQ(g.frame_lines, c.frame_lines);
  }
  VgaSetMode(0x13, false);
  VgaGeometry g = VgaCurrentGeometry();
  EXPECT_EQ(g.frame_lines, 449);
  EXPECT_NEAR(g.line_hz, 31469, 1);
  EXPECT_NEAR(g.FrameHz(), 70.09, 0.01);
  VgaSetMode(0x03, false);
  EXPECT_FALSE(VgaCurrentGeometry().graphics);
  EXPECT_NEAR(VgaCurrentGeometry().FrameHz(), 70.09, 0.01);
}

TEST_F(VgaTest, TallModeShowsEveryRowOnceAndModeThirteenEveryRowTwice) {
  VgaSetMode(0x13, false);
  VgaGeometry g = VgaCurrentGeometry();
  EXPECT_EQ(g.scan_lines / g.rows, 2);
  SetTallMode();
  g = VgaCurrentGeometry();
  EXPECT_EQ(g.rows, 400);
  EXPECT_EQ(g.scan_lines / g.rows, 1);
}

// Polling 3DAh sees each retrace once: the bit goes 1, 0, 1, 0 ... read by
// read, the clock landing on the retrace's start and end, a frame apart.
TEST_F(VgaTest, EachReadOfTheStatusSeesTheRetraceBitChange) {
  VgaSetMode(0x13, false);
  int64_t starts[3], ends[3];
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(In(0x3DA) & kStatusVerticalRetrace);
    starts[i] = PcMicros();
    EXPECT_FALSE(In(0x3DA) & kStatusVerticalRetrace);
    ends[i] = PcMicros();
  }
  const double frame_us = 1e6 / VgaCurrentGeometry().FrameHz();
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(static_cast<double>(ends[i] - starts[i]), 2 * 1e6 / 31469, 2);
    if (i > 0) {
      EXPECT_NEAR(static_cast<double>(starts[i] - starts[i - 1]), frame_us, 1.5);
    }
  }
  EXPECT_EQ(VgaRetraceEndsSeen(), 3u);
}

// The CRT controller's start address (0Ch high, 0Dh low) is where the
// picture begins in its address space: in mode 13h a step of one is four
// pixels (doubleword addressing), 80 a row of 320; in the unchained mode a
// step is four pixels too (byte mode, one byte of each plane), 80 a line.
TEST_F(VgaTest, TheStartAddressMovesThePicture) {
  struct Case {
    const char* what;
    bool tall;
    uint16_t start;
    int dx, dy;  // the frame shows the picture moved by these
  };
  const Case cases[] = {{"mode 13h, one row on", false, 80, 0, -1},
                        {"mode 13h, four pixels on", false, 1, -4, 0},
                        {"mode 13h, a page on", false, 80 * 100 + 2, -8, -100},
                        {"unchained, one line on", true, 80, 0, -1},
                        {"unchained, four pixels on", true, 1, -4, 0},
                        {"unchained, through the high byte", true, 80 * 300, 0, -300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.tall) {
      SetTallMode();
    } else {
      VgaSetMode(0x13, false);
    }
    // Every pixel's colour says where it is: (x + 3 * y) mod 256.
    VgaFrame plain;
    VgaRender(plain);
    const int w = plain.width, h = plain.height;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t colour = static_cast<uint8_t>(x + 3 * y);
        if (c.tall) {
          OutIndexed(0x3C4, 2, static_cast<uint8_t>(1 << (x % 4)));
          WriteMem8(0xA000, static_cast<uint16_t>(y * 80 + x / 4), colour);
        } else {
          WriteMem8(0xA000, static_cast<uint16_t>(y * 320 + x), colour);
        }
      }
    }
    OutIndexed(0x3D4, 0x0C, static_cast<uint8_t>(c.start >> 8));
    OutIndexed(0x3D4, 0x0D, static_cast<uint8_t>(c.start));
    VgaFrame moved;
    VgaRender(moved);
    for (int y = 0; y < h + c.dy; ++y) {
      for (int x = 0; x < w + c.dx; ++x) {
        ASSERT_EQ(moved.pixels[static_cast<std::size_t>(y) * w + x], static_cast<uint8_t>(x - c.dx + 3 * (y - c.dy)))
            << x << "," << y;
      }
    }
  }
}

// Input status 1 in each vertical retrace: bit 3 (retrace) and bit 0 (the
// display disabled, as it is through the whole vertical blanking), in both
// the 200-row and the 400-line mode; at the retrace's end bit 3 goes and
// bit 0 stays, the blanking running on below the picture.
TEST_F(VgaTest, EachRetraceShowsTheRetraceAndTheDisplayDisabled) {
  for (bool tall : {false, true}) {
    SCOPED_TRACE(tall ? "unchained" : "mode 13h");
    if (tall) {
      SetTallMode();
    } else {
      VgaSetMode(0x13, false);
    }
    for (int frame = 0; frame < 4; ++frame) {
      SCOPED_TRACE(frame);
      uint8_t in_retrace = In(0x3DA);
      EXPECT_EQ(in_retrace & (kStatusVerticalRetrace | kStatusDisplayDisabled),
                kStatusVerticalRetrace | kStatusDisplayDisabled);
      uint8_t after = In(0x3DA);
      EXPECT_EQ(after & (kStatusVerticalRetrace | kStatusDisplayDisabled), kStatusDisplayDisabled);
    }
  }
}

// A frame is what the planes held when the retrace began, even when it is
// rendered later.
TEST_F(VgaTest, AFrameIsTakenAtTheRetrace) {
  static int shown = 0;
  VgaUseFrames({true, nullptr, nullptr});
  VgaSetMode(0x13, false);
  EXPECT_EQ(VgaLastFrame(), nullptr);
  WriteMem8(0xA000, 0, 1);
  In(0x3DA);  // retrace starts: the frame is taken
  WriteMem8(0xA000, 0, 2);
  VgaSetDac(1, 63, 0, 0);
  const VgaFrame* frame = VgaLastFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->pixels[0], 1);
  EXPECT_EQ(frame->palette[1], 0x0000AAu);  // the DAC of that moment too
  In(0x3DA);
  In(0x3DA);
  EXPECT_EQ(VgaLastFrame()->pixels[0], 2);
  EXPECT_EQ(VgaLastFrame()->palette[15], 0xFFFFFFu);
  EXPECT_EQ(VgaLastFrame()->palette[1], 0xFF0000u);
  // The pixel mask picks the DAC entry each pixel shows.
  Out(0x3C6, 0x0E);
  WriteMem8(0xA000, 1, 0x13);
  In(0x3DA);
  In(0x3DA);
  EXPECT_EQ(VgaLastFrame()->pixels[0], 2);
  EXPECT_EQ(VgaLastFrame()->pixels[1], 0x02);

  VgaUseFrames({false, [](const VgaFrame&) { ++shown; }, [] { shown += 100; }});
  for (int i = 0; i < 4; ++i) In(0x3DA);
  EXPECT_EQ(shown, 2);
  VgaSetMode(0x03, false);
  EXPECT_EQ(shown, 102);
}

}  // namespace
}  // namespace pc
