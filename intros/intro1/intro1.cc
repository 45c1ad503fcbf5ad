#include "intros/intro1/intro1.h"

#include <cstdint>
#include <string_view>

#include "pc/pc.h"

namespace intro1 {
namespace {

using pc::Registers;

constexpr uint8_t GlyphInk = 71;  // black: the BIOS draws the letters in it, unseen

constexpr uint16_t kVideoSegment = 0xA000;
constexpr uint16_t kScreenWidth = 320;
// The program's own data, where the BIOS is handed strings and the palette.
constexpr uint16_t kDataSegment = 0x0900;
constexpr uint16_t kStringOffset = 0x0000;
constexpr uint16_t kPaletteOffset = 0x0100;

constexpr uint16_t kTimerPort = 0x40;
constexpr uint16_t kKeyboardPort = 0x60;
constexpr uint16_t kInputStatusPort = 0x3DA;
constexpr uint8_t kVerticalRetrace = 0x08;
constexpr uint8_t kEscPress = 0x01;

constexpr uint16_t kBufferParagraphs = 4000 + 1;
constexpr uint16_t kBufferBytes = 64000;

constexpr int kPaletteEntries = 72;
constexpr int kNoiseSteps = 4 * 65536;

struct BigLine {
  std::string_view text;
  int top;
};
constexpr BigLine BigLines[6] = {{" -] VELK [-", 20}, {"", 40}, {"", 60}, {"", 80}, {"", 150}, {"0NE M0RE tiME", 170}};

// One space, two CP437 248s, the call to the boards, the five boards, the
// sign-off, two more 248s, 13 spaces and a 0 that the BIOS font draws blank.
constexpr char kScrollText[] =
    " \xF8\xF8"
    "WE DiD iT AGAiN ! YOU HAVE LEECHED AN0tHER velk RELEASE - F0R M0RE RELEASES CALL 0UR B0ARDS -  "
    "Grey Orchard [WHQ] - Lost Signals [EHQ] - Iron Meadow [DST] - Quiet Harbour [MEM] - Salt Circuits [SUP]"
    " - SO, WATCH OUT F0R M0RE, DEWD"
    "\xF8\xF8"
    "             "
    "\0";
constexpr std::string_view ScrollText(kScrollText, sizeof kScrollText - 1);
constexpr int ScrollLength = static_cast<int>(ScrollText.size());
static_assert(ScrollLength == 248);

constexpr int kColumns = 107;  // column 106 is the incoming one
constexpr int kCellColumns = 106;
constexpr int kRows = 8;
constexpr uint16_t kFirstCellOffset = 80 * kScreenWidth + 100;  // 25700

uint16_t BackBuffer;  // its segment; the picture is at offset 0
uint8_t ScrollColumns[kColumns][kRows];
uint16_t CellOffsets[kCellColumns][kRows];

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

void LoadPalette() {
  for (int n = 0; n < kPaletteEntries; ++n) {
    uint8_t red = 0, green = 0, blue = 0;
    if (n >= 1 && n <= 40) {
      green = 4;
      blue = static_cast<uint8_t>(10 + n);
    } else if (n >= 41 && n <= 50) {
      red = 63;
      green = static_cast<uint8_t>(n - 8);
      blue = 2;
    } else if (n >= 51 && n <= 60) {
      red = static_cast<uint8_t>(n - 41);
      green = 60;
      blue = 60;
    } else if (n >= 61 && n <= 70) {
      red = green = blue = static_cast<uint8_t>(30 + 3 * (n - 61));
    }
    uint16_t at = static_cast<uint16_t>(kPaletteOffset + n * 3);
    pc::WriteMem8(kDataSegment, at, red);
    pc::WriteMem8(kDataSegment, at + 1, green);
    pc::WriteMem8(kDataSegment, at + 2, blue);
  }
  Registers regs;
  regs.ax = 0x1012;
  regs.bx = 0;
  regs.cx = kPaletteEntries;
  regs.es = kDataSegment;
  regs.dx = kPaletteOffset;
  pc::Intr(0x10, regs);
}

uint8_t ScreenPixel(int row, int column) {
  return pc::ReadMem8(kVideoSegment, static_cast<uint16_t>(row * kScreenWidth + column));
}

// The BIOS writes the text at the top-left corner in GlyphInk: characters
// only, attribute in BL, cursor moved.
void DrawGlyphs(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    pc::WriteMem8(kDataSegment, static_cast<uint16_t>(kStringOffset + i), static_cast<uint8_t>(text[i]));
  Registers regs;
  regs.ax = 0x1301;
  regs.bx = GlyphInk;  // page 0
  regs.cx = static_cast<uint16_t>(text.size());
  regs.dx = 0;  // row 0, column 0
  regs.es = kDataSegment;
  regs.bp = kStringOffset;
  pc::Intr(0x10, regs);
}

void DrawBigText(int top, int left, int width) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < width; ++c) {
      if (ScreenPixel(r, c) != GlyphInk) continue;
      uint16_t at = static_cast<uint16_t>((top + 2 * r) * kScreenWidth + left + 3 * c);
      // Three orange pixels and a grey one that the next lit cell covers.
      const uint8_t cell[4] = {static_cast<uint8_t>(49 - r), static_cast<uint8_t>(50 - r),
                               static_cast<uint8_t>(50 - r), static_cast<uint8_t>(69 - r)};
      for (uint16_t i = 0; i < 4; ++i) pc::WriteMem8(BackBuffer, static_cast<uint16_t>(at + i), cell[i]);
    }
  }
}

void DrawNoise() {
  int x = 1, y = 0;
  for (int step = 0; step < kNoiseSteps; ++step) {
    if (++y > 198) y = 0;
    x += pc::In8(kTimerPort) >> 1 & 1;
    if (x > 318) x = 1;
    uint16_t at = static_cast<uint16_t>(y * kScreenWidth + x - 1);
    for (uint16_t i = 0; i < 3; ++i) {
      uint16_t a = static_cast<uint16_t>(at + i);
      pc::WriteMem8(BackBuffer, a, static_cast<uint8_t>(pc::ReadMem8(BackBuffer, a) + 1));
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

void DrawScrollerFrame() {
  for (int k = 0; k < kCellColumns; ++k) {
    for (int j = 0; j < kRows; ++j) {
      uint16_t old = CellOffsets[k][j];
      pc::WriteMem16(kVideoSegment, old, pc::ReadMem16(BackBuffer, old));
      pc::WriteMem16(kVideoSegment, static_cast<uint16_t>(old + 2), pc::ReadMem16(BackBuffer, static_cast<uint16_t>(old + 2)));
      uint16_t at = static_cast<uint16_t>((115 + 2 * j) * kScreenWidth + 3 * k);
      CellOffsets[k][j] = at;
      uint8_t c = ScrollColumns[k][j];
      if (c == 0) continue;
      pc::WriteMem8(kVideoSegment, at, c);
      if (c < 61)
        for (uint16_t i = 1; i < 4; ++i) pc::WriteMem8(kVideoSegment, static_cast<uint16_t>(at + i), c);
    }
  }
}

void RunScroller() {
  for (auto& column : CellOffsets)
    for (uint16_t& offset : column) offset = kFirstCellOffset;
  int index = 1;
  for (;;) {
    DrawGlyphs(ScrollText.substr(static_cast<std::size_t>(index - 1), 1));
    for (int i = 0; i < 8; ++i) {
      for (int k = 0; k + 1 < kColumns; ++k)
        for (int j = 0; j < kRows; ++j) ScrollColumns[k][j] = ScrollColumns[k + 1][j];
      for (int j = 0; j < kRows; ++j) {
        if (ScreenPixel(j, i) == GlyphInk) {
          ScrollColumns[106][j] = static_cast<uint8_t>(70 - j);
          ScrollColumns[105][j] = static_cast<uint8_t>(51 + j);
        } else {
          ScrollColumns[106][j] = 0;
        }
      }
      WaitForRetraceEnd();
      DrawScrollerFrame();
    }
    index = index % ScrollLength + 1;
    if (pc::In8(kKeyboardPort) == kEscPress) return;
  }
}

}  // namespace

void RunIntro() {
  if (!VgaPresent()) pc::Halt(1);
  SetMode(0x13);
  LoadPalette();
  BackBuffer = pc::DosAllocate(kBufferParagraphs);
  if (BackBuffer == 0) {
    // No room for the picture: back to text, and say so in the level.
    SetMode(0x03);
    pc::Halt(1);
  }
  for (uint16_t i = 0; i < kBufferBytes; ++i) pc::WriteMem8(BackBuffer, i, 0);

  DrawNoise();
  for (const BigLine& line : BigLines) {
    if (line.text.empty()) continue;
    int length = static_cast<int>(line.text.size());
    DrawGlyphs(line.text);
    DrawBigText(line.top, (320 - length * 24) / 2 - 1, length * 8);
  }
  pc::MoveMem(BackBuffer, 10 * kScreenWidth, kVideoSegment, 10 * kScreenWidth, 180 * kScreenWidth);

  RunScroller();
  SetMode(0x03);
  pc::Halt(0);
}

}  // namespace intro1
