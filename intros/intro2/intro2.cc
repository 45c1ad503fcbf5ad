#include "intros/intro2/intro2.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "pc/pc.h"

namespace intro2 {
namespace {

using pc::Registers;

constexpr uint16_t kVideoSegment = 0xA000;
constexpr uint16_t kBytesPerLine = 80;
constexpr int kScanLines = 400;

constexpr uint16_t kSequencerPort = 0x3C4;
constexpr uint16_t kDacWriteIndexPort = 0x3C8;
constexpr uint16_t kDacDataPort = 0x3C9;
constexpr uint16_t kGraphicsPort = 0x3CE;
constexpr uint16_t kCrtcPort = 0x3D4;
constexpr uint16_t kInputStatusPort = 0x3DA;
constexpr uint16_t kKeyboardPort = 0x60;
constexpr uint8_t kVerticalRetrace = 0x08;
constexpr uint8_t kEscPress = 0x01;

constexpr uint8_t kSeqMapMask = 0x02;
constexpr uint8_t kSeqMemoryMode = 0x04;
constexpr uint8_t kChain4 = 0x08;
constexpr uint8_t kOddEvenDisable = 0x04;
constexpr uint8_t kGcMode = 0x05;
constexpr uint8_t kHostOddEven = 0x10;
constexpr uint8_t kGcMisc = 0x06;
constexpr uint8_t kChainOddEven = 0x02;
constexpr uint8_t kCrtcMaxScanLine = 0x09;
constexpr uint8_t kKeepLineCompareAndScanBits = 0x70;
constexpr uint8_t kCrtcUnderline = 0x14;
constexpr uint8_t kDoubleWord = 0x40;
constexpr uint8_t kCrtcModeControl = 0x17;
constexpr uint8_t kByteMode = 0x40;

constexpr uint8_t kTextColour = 255;

// 159 + 35 sin(2 pi k / 255), to the nearest integer.
constexpr uint8_t SineA[256] = {
    159, 160, 161, 162, 162, 163, 164, 165, 166, 167, 168, 168, 169, 170, 171, 172,
    172, 173, 174, 175, 176, 176, 177, 178, 179, 179, 180, 181, 181, 182, 183, 183,
    184, 184, 185, 186, 186, 187, 187, 188, 188, 189, 189, 190, 190, 190, 191, 191,
    191, 192, 192, 192, 193, 193, 193, 193, 193, 194, 194, 194, 194, 194, 194, 194,
    194, 194, 194, 194, 194, 194, 194, 193, 193, 193, 193, 193, 192, 192, 192, 192,
    191, 191, 191, 190, 190, 189, 189, 188, 188, 187, 187, 186, 186, 185, 185, 184,
    184, 183, 182, 182, 181, 180, 180, 179, 178, 177, 177, 176, 175, 174, 174, 173,
    172, 171, 170, 170, 169, 168, 167, 166, 165, 165, 164, 163, 162, 161, 160, 159,
    159, 158, 157, 156, 155, 154, 153, 153, 152, 151, 150, 149, 148, 148, 147, 146,
    145, 144, 144, 143, 142, 141, 141, 140, 139, 138, 138, 137, 136, 136, 135, 134,
    134, 133, 133, 132, 132, 131, 131, 130, 130, 129, 129, 128, 128, 127, 127, 127,
    126, 126, 126, 126, 125, 125, 125, 125, 125, 124, 124, 124, 124, 124, 124, 124,
    124, 124, 124, 124, 124, 124, 124, 125, 125, 125, 125, 125, 126, 126, 126, 127,
    127, 127, 128, 128, 128, 129, 129, 130, 130, 131, 131, 132, 132, 133, 134, 134,
    135, 135, 136, 137, 137, 138, 139, 139, 140, 141, 142, 142, 143, 144, 145, 146,
    146, 147, 148, 149, 150, 150, 151, 152, 153, 154, 155, 156, 156, 157, 158, 159,
};
// 18 cos(4 pi k / 255), to the nearest integer: two periods.
constexpr int8_t SineB[256] = {
    18, 18, 18, 18, 18, 17, 17, 17, 17, 16, 16, 15, 15, 14, 14, 13,
    13, 12, 11, 11, 10, 9, 8, 8, 7, 6, 5, 4, 3, 3, 2, 1,
    0, -1, -2, -3, -4, -4, -5, -6, -7, -8, -9, -9, -10, -11, -12, -12,
    -13, -13, -14, -15, -15, -16, -16, -16, -17, -17, -17, -18, -18, -18, -18, -18,
    -18, -18, -18, -18, -18, -17, -17, -17, -17, -16, -16, -15, -15, -14, -14, -13,
    -13, -12, -11, -10, -10, -9, -8, -7, -7, -6, -5, -4, -3, -2, -1, -1,
    0, 1, 2, 3, 4, 5, 6, 6, 7, 8, 9, 10, 10, 11, 12, 12,
    13, 14, 14, 15, 15, 16, 16, 16, 17, 17, 17, 18, 18, 18, 18, 18,
    18, 18, 18, 18, 18, 17, 17, 17, 16, 16, 16, 15, 15, 14, 14, 13,
    12, 12, 11, 10, 10, 9, 8, 7, 6, 6, 5, 4, 3, 2, 1, 0,
    -1, -1, -2, -3, -4, -5, -6, -7, -7, -8, -9, -10, -10, -11, -12, -13,
    -13, -14, -14, -15, -15, -16, -16, -17, -17, -17, -17, -18, -18, -18, -18, -18,
    -18, -18, -18, -18, -18, -17, -17, -17, -16, -16, -16, -15, -15, -14, -13, -13,
    -12, -12, -11, -10, -9, -9, -8, -7, -6, -5, -4, -4, -3, -2, -1, 0,
    1, 2, 3, 3, 4, 5, 6, 7, 8, 8, 9, 10, 11, 11, 12, 13,
    13, 14, 14, 15, 15, 16, 16, 17, 17, 17, 17, 18, 18, 18, 18, 18,
};

constexpr uint8_t ChannelMask[2] = {0, 4};

constexpr std::string_view TextLines[19] = {
    "",
    "-] VELK [-",
    "",
    "",
    "AN0tHER KEWL RELEASE",
    "",
    "Y0U WANt M0RE ?!",
    "JUSt CAll 0UR BOARDS",
    "",
    "Grey Orchard [WHQ]",
    "Lost Signals [EHQ]",
    "Iron Meadow [DST]",
    "Quiet Harbour [MEM]",
    "Salt Circuits [SUP]",
    "",
    "",
    "",
    "",
    " ",
};

uint16_t PhaseA = 2;
uint16_t PhaseB = 5;
uint8_t EdgeNew[kScanLines];
uint8_t EdgeOld[kScanLines];

struct Font {
  uint16_t segment, offset;
};
Font BiosFont;

void SetMode(uint8_t mode) {
  Registers regs;
  regs.ax = mode;
  pc::Intr(0x10, regs);
}

bool VgaPresent() {
  Registers regs;
  regs.ax = 0x1A00;
  pc::Intr(0x10, regs);
  return regs.al == 0x1A;
}

Font GetFont() {
  Registers regs;
  regs.ax = 0x1130;
  regs.bh = 3;
  pc::Intr(0x10, regs);
  return {regs.es, regs.bp};
}

uint8_t ReadRegister(uint16_t port, uint8_t index) {
  pc::Out8(port, index);
  return pc::In8(static_cast<uint16_t>(port + 1));
}

void WriteRegister(uint16_t port, uint8_t index, uint8_t value) {
  pc::Out8(port, index);
  pc::Out8(static_cast<uint16_t>(port + 1), value);
}

void SetTallMode() {
  SetMode(0x13);
  WriteRegister(kGraphicsPort, kGcMode, ReadRegister(kGraphicsPort, kGcMode) & ~kHostOddEven);
  WriteRegister(kGraphicsPort, kGcMisc, ReadRegister(kGraphicsPort, kGcMisc) & ~kChainOddEven);
  WriteRegister(kSequencerPort, kSeqMemoryMode,
                (ReadRegister(kSequencerPort, kSeqMemoryMode) & ~kChain4) | kOddEvenDisable);
  // All four planes are still enabled: one pass clears them all.
  for (uint32_t offset = 0; offset < 0x10000; ++offset) pc::WriteMem8(kVideoSegment, static_cast<uint16_t>(offset), 0);
  WriteRegister(kCrtcPort, kCrtcMaxScanLine, ReadRegister(kCrtcPort, kCrtcMaxScanLine) & kKeepLineCompareAndScanBits);
  WriteRegister(kCrtcPort, kCrtcUnderline, ReadRegister(kCrtcPort, kCrtcUnderline) & ~kDoubleWord);
  WriteRegister(kCrtcPort, kCrtcModeControl, ReadRegister(kCrtcPort, kCrtcModeControl) | kByteMode);
}

void PutPixel(int x, int y, uint8_t colour) {
  pc::Out16(kSequencerPort, static_cast<uint16_t>((1 << (x % 4)) << 8 | kSeqMapMask));
  pc::WriteMem8(kVideoSegment, static_cast<uint16_t>(y * kBytesPerLine + x / 4), colour);
}

void FillBytes(int x1, int x2, int y, uint8_t colour) {
  pc::Out16(kSequencerPort, 0x0F00 | kSeqMapMask);
  uint16_t at = static_cast<uint16_t>(y * kBytesPerLine + x1 / 4);
  int count = (x2 - x1 + 1) / 4;
  for (int i = 0; i < count; ++i) pc::WriteMem8(kVideoSegment, static_cast<uint16_t>(at + i), colour);
}

int FontBit(const Font& font, uint8_t ch, int column, int row) {
  uint8_t bits = pc::ReadMem8(font.segment, static_cast<uint16_t>(font.offset + ch * 8 + row));
  return bits >> (7 - column) & 1;
}

void SetDacEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  pc::Out8(kDacWriteIndexPort, index);
  pc::Out8(kDacDataPort, red);
  pc::Out8(kDacDataPort, green);
  pc::Out8(kDacDataPort, blue);
}

void DrawSpan(int x1, int x2, int y, uint8_t colour) {
  if (x1 > x2) return;
  int x = x1;
  if (x1 == 0 && x2 - x1 + 1 > 3) {
    // Whole groups of four before the group that holds x2, a byte each.
    int group_of_x2 = x2 / 4 * 4;
    FillBytes(0, group_of_x2 - 1, y, colour);
    x = group_of_x2;
  }
  for (; x <= x2; ++x) PutPixel(x, y, colour);
}

void DrawDotText(int x, int y, std::string_view s) {
  for (int i = 1; i <= static_cast<int>(s.size()); ++i) {
    uint8_t ch = static_cast<uint8_t>(s[static_cast<std::size_t>(i - 1)]);
    for (int j = 0; j < 8; ++j)
      for (int k = 0; k < 8; ++k)
        if (FontBit(BiosFont, ch, k, j)) PutPixel(x + 16 * (i - 1) - (i % 2) + 2 * k, y + 2 * j + 1, kTextColour);
  }
}

void DrawWave(bool full) {
  for (int i = 0; i < kScanLines; i += 2) {
    uint8_t edge = static_cast<uint8_t>(SineA[(i + PhaseA) % 255] + SineB[(i + PhaseB) % 255]);
    EdgeNew[i] = edge;
    uint8_t c = static_cast<uint8_t>((i / 2 + 1) / 2);
    uint8_t right = static_cast<uint8_t>(201 - c);
    if (full) {
      DrawSpan(0, edge, i, c);
      DrawSpan(edge, 319, i, right);
    } else if (edge > EdgeOld[i]) {
      DrawSpan(EdgeOld[i], edge - 1, i, c);
    } else {
      DrawSpan(edge, EdgeOld[i], i, right);
    }
  }
}

void SetPalette() {
  SetDacEntry(255, 63, 63, 63);
  for (int p = 0; p < 2; ++p) {
    for (int k = 1; k <= 100; ++k) {
      uint8_t v = static_cast<uint8_t>(k / 2);
      uint8_t mask = ChannelMask[p];
      SetDacEntry(static_cast<uint8_t>(p * 100 + k), mask & 1 ? v : 0, mask & 2 ? v : 0, mask & 4 ? v : 0);
    }
  }
}

void WaitForRetraceEnd() {
  pc::InterruptsMasked cli;
  while (!(pc::In8(kInputStatusPort) & kVerticalRetrace)) {
  }
  while (pc::In8(kInputStatusPort) & kVerticalRetrace) {
  }
}

}  // namespace

void RunIntro() {
  if (!VgaPresent()) pc::Halt(1);
  SetMode(0x13);
  BiosFont = GetFont();
  SetTallMode();
  SetPalette();
  DrawWave(true);
  for (int n = 1; n <= 19; ++n) {
    std::string_view line = TextLines[n - 1];
    if (line.empty()) continue;
    DrawDotText((320 - 16 * static_cast<int>(line.size())) / 2 + 1, 20 * n - 10, line);
  }
  for (;;) {
    std::memcpy(EdgeOld, EdgeNew, sizeof EdgeOld);
    WaitForRetraceEnd();
    DrawWave(false);
    PhaseA = (PhaseA + 1) % 255;
    PhaseB = (PhaseB + 253) % 255;
    if (pc::In8(kKeyboardPort) == kEscPress) break;
  }
  SetMode(0x03);
  pc::Halt(0);
}

}  // namespace intro2
