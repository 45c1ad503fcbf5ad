#include <gtest/gtest.h>

#include "pc/bios/bios.h"
#include "pc/bus/bus.h"
#include "pc/clock/clock.h"
#include "pc/cpu/cpu.h"
#include "pc/crt/crt.h"
#include "pc/crt/font.h"
#include "pc/crt/tests/crt_env.h"
#include "pc/mem/mem.h"
#include "pc/vga/vga.h"

namespace pc {
namespace {

class VideoTest : public ::testing::Test {
 protected:
  void Start(std::initializer_list<std::pair<const char*, const char*>> settings = {}) {
    StartConsoleWith(settings);
    MemStartup();
    CpuStartup();
    VgaStartup();
    BiosStartup();
  }
  void SetUp() override { Start(); }
  static Registers Video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Registers regs;
    regs.ax = ax;
    regs.bx = bx;
    regs.cx = cx;
    regs.dx = dx;
    Intr(0x10, regs);
    return regs;
  }
};

TEST_F(VideoTest, DisplayCombinationAnswersUnlessTheVgaIsOff) {
  Registers regs = Video(0x1A00, 0xFFFF);
  EXPECT_EQ(regs.al, 0x1A);
  EXPECT_EQ(regs.bx, 0x0008);
  Start({{"VPC_VGA", "off"}});
  regs = Video(0x1A00, 0xFFFF);
  EXPECT_EQ(regs.ax, 0x1A00);
  EXPECT_EQ(regs.bx, 0xFFFF);
  unsetenv("VPC_VGA");
}

TEST_F(VideoTest, ModeThirteenAndBackToTextWithTheConsoleCleared) {
  ConsoleWrite("left over");
  Video(0x0013);
  EXPECT_TRUE(VgaCurrentGeometry().graphics);
  Registers regs = Video(0x0F00);
  EXPECT_EQ(regs.al, 0x13);
  EXPECT_EQ(regs.ah, 40);
  Video(0x0003);
  EXPECT_FALSE(VgaCurrentGeometry().graphics);
  EXPECT_EQ(Video(0x0F00).al, 3);
  EXPECT_EQ(CellAt(1, 1).ch, ' ');
  EXPECT_EQ(WhereX(), 1);
}

TEST_F(VideoTest, DacBlockLoadsFromPcMemory) {
  uint16_t segment = DosAllocate(1);
  const uint8_t block[] = {1, 2, 3, 10, 20, 30, 63, 0, 63};
  for (uint16_t i = 0; i < sizeof block; ++i) WriteMem8(segment, static_cast<uint16_t>(4 + i), block[i]);
  Video(0x0013);
  Registers regs;
  regs.ax = 0x1012;
  regs.bx = 70;
  regs.cx = 3;
  regs.es = segment;
  regs.dx = 4;
  Intr(0x10, regs);
  Out8(0x3C7, 69);
  uint8_t back[12];
  for (uint8_t& b : back) b = In8(0x3C9);
  // Entry 69 keeps its default (a hue of the brightest ring), 73 too.
  EXPECT_EQ(std::vector<uint8_t>(back + 3, back + 12), std::vector<uint8_t>(block, block + 9));
  EXPECT_NE(std::vector<uint8_t>(back, back + 3), std::vector<uint8_t>(3, 0));
}

TEST_F(VideoTest, FontPointerGivesTheEightByEightFontsFirstHalf) {
  auto font = LoadRomFont8();
  ASSERT_TRUE(font);
  Registers regs = Video(0x1130, 0x0300);
  EXPECT_EQ(regs.cx, 8);
  EXPECT_EQ(regs.dl, 24);
  for (int code : {0x01, int{'A'}, int{'e'}, 0x7F}) {
    SCOPED_TRACE(code);
    for (int row = 0; row < 8; ++row)
      EXPECT_EQ(ReadMem8(regs.es, static_cast<uint16_t>(regs.bp + code * 8 + row)), font->Glyph(code)[row]);
  }
}

// Each glyph fills its 8 x 8 cell: the colour of BL where the font has a
// pixel, 0 elsewhere; CR and LF move the cursor, as do the characters when
// AL bit 0 asks for it.
TEST_F(VideoTest, WriteStringDrawsGlyphCellsInModeThirteen) {
  auto font = LoadRomFont8();
  ASSERT_TRUE(font);
  Video(0x0013);
  for (uint16_t a = 0; a < 64000; ++a) WriteMem8(0xA000, a, 0xEE);
  uint16_t segment = DosAllocate(1);
  const char text[] = "A\r\nb";
  for (uint16_t i = 0; i < 4; ++i) WriteMem8(segment, i, static_cast<uint8_t>(text[i]));
  Registers regs;
  regs.ax = 0x1301;
  regs.bx = 71;
  regs.cx = 4;
  regs.dx = 0x0102;  // row 1, column 2
  regs.es = segment;
  regs.bp = 0;
  Intr(0x10, regs);
  auto pixel = [](int x, int y) { return ReadMem8(0xA000, static_cast<uint16_t>(y * 320 + x)); };
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(pixel(16 + x, 8 + y), font->Glyph('A')[y] & (0x80 >> x) ? 71 : 0);
      EXPECT_EQ(pixel(x, 16 + y), font->Glyph('b')[y] & (0x80 >> x) ? 71 : 0);
    }
  }
  EXPECT_EQ(pixel(24, 8), 0xEE);
  EXPECT_EQ(pixel(15, 8), 0xEE);
}

}  // namespace
}  // namespace pc
