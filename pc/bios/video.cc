#include "pc/bios/video.h"

#include <optional>

#include "pc/crt/crt.h"
#include "pc/crt/font.h"
#include "pc/mem/mem.h"
#include "pc/vga/vga.h"

namespace pc {
namespace {

constexpr uint8_t kSetMode = 0x00;
constexpr uint8_t kGetMode = 0x0F;
constexpr uint8_t kPalette = 0x10;
constexpr uint8_t kPaletteSetDacBlock = 0x12;
constexpr uint8_t kCharacterGenerator = 0x11;
constexpr uint8_t kCharacterGeneratorInfo = 0x30;
constexpr uint8_t kWriteString = 0x13;
constexpr uint8_t kWriteStringMovesCursor = 0x01;
constexpr uint8_t kWriteStringWithAttributes = 0x02;
constexpr uint8_t kDisplayCombination = 0x1A;
constexpr uint8_t kDisplayCombinationRead = 0x00;
constexpr uint8_t kVgaColourDisplay = 0x08;

constexpr uint8_t kModeKeepMemory = 0x80;
constexpr uint8_t kModeGraphics256 = 0x13;
constexpr uint8_t kModeMono = 0x07;

// Font pointers (AX = 1130h): BH 3 is the 8 x 8 font's first half, where the
// system ROM keeps it; BH 6 the 8 x 16 font in the video ROM.
constexpr uint8_t kFont8First = 0x03;
constexpr uint8_t kFont16 = 0x06;
constexpr uint16_t kSystemRom = 0xF000;
constexpr uint16_t kFont8Offset = 0xFA6E;
constexpr uint16_t kVideoRom = 0xC000;
constexpr uint16_t kFont16Offset = 0x4000;

constexpr int kCellPixels = 8;
constexpr int kGraphicsColumns = 40;
constexpr int kTextRows = 25;
constexpr int kBytesPerRow = 320;

struct Video {
  bool fonts_in_rom = false;
  std::optional<PcFont> font8;
  uint8_t graphics_col = 0, graphics_row = 0;  // the cursor of page 0 in mode 13h
};
Video video;

bool Graphics() { return VgaCurrentGeometry().graphics; }

const PcFont* Font8() {
  if (!video.font8) video.font8 = LoadRomFont8();
  return video.font8 ? &*video.font8 : nullptr;
}

// The ROM's font tables, laid into memory the first time a program asks
// where they are: most programs never do, and the fonts are files to read.
void LayFontsInRom() {
  if (video.fonts_in_rom) return;
  video.fonts_in_rom = true;
  if (const PcFont* font = Font8()) {
    for (uint16_t i = 0; i < 128 * 8; ++i)
      WriteMem8(kSystemRom, static_cast<uint16_t>(kFont8Offset + i), font->rows[i]);
  }
  if (auto font16 = LoadRomFont16()) {
    for (uint16_t i = 0; i < 256 * 16; ++i)
      WriteMem8(kVideoRom, static_cast<uint16_t>(kFont16Offset + i), font16->rows[i]);
  }
}

void SetMode(uint8_t al) {
  uint8_t mode = al & ~kModeKeepMemory;
  bool keep = al & kModeKeepMemory;
  if (mode == kModeGraphics256) {
    VgaSetMode(kModeGraphics256, keep);
    video.graphics_col = video.graphics_row = 0;
  } else if (mode <= kCO80 || mode == kModeMono) {
    // The VGA back in text first: whatever showed the graphics gives the
    // screen back before the console draws on it again.
    bool from_graphics = Graphics();
    VgaSetMode(0x03, keep);
    if (from_graphics) {
      TextModeAfterGraphics(mode);
    } else {
      TextMode(mode);
    }
  }
}

void DrawGlyph(uint8_t code, uint8_t colour) {
  const PcFont* font = Font8();
  const uint8_t* glyph = font ? font->Glyph(code) : nullptr;
  uint32_t top = uint32_t{video.graphics_row} * kCellPixels * kBytesPerRow + video.graphics_col * kCellPixels;
  for (int y = 0; y < kCellPixels; ++y) {
    for (int x = 0; x < kCellPixels; ++x) {
      bool lit = glyph && glyph[y] & (0x80 >> x);
      WriteMem8(0xA000, static_cast<uint16_t>(top + y * kBytesPerRow + x), lit ? colour : 0);
    }
  }
}

// Write string in mode 13h: characters as 8 x 8 cells, controls acting on
// the cursor as teletype output does.
void WriteStringGraphics(Registers& regs) {
  uint8_t saved_col = video.graphics_col, saved_row = video.graphics_row;
  video.graphics_col = regs.dl;
  video.graphics_row = regs.dh;
  bool with_attributes = regs.al & kWriteStringWithAttributes;
  uint16_t at = regs.bp;
  for (uint16_t i = 0; i < regs.cx; ++i) {
    uint8_t ch = ReadMem8(regs.es, at++);
    uint8_t colour = with_attributes ? ReadMem8(regs.es, at++) : regs.bl;
    switch (ch) {
      case '\a': break;
      case '\b': if (video.graphics_col > 0) --video.graphics_col; break;
      case '\r': video.graphics_col = 0; break;
      case '\n': if (video.graphics_row + 1 < kTextRows) ++video.graphics_row; break;
      default:
        if (video.graphics_col < kGraphicsColumns && video.graphics_row < kTextRows) DrawGlyph(ch, colour);
        if (++video.graphics_col == kGraphicsColumns) {
          video.graphics_col = 0;
          if (video.graphics_row + 1 < kTextRows) ++video.graphics_row;
        }
    }
  }
  if (!(regs.al & kWriteStringMovesCursor)) {
    video.graphics_col = saved_col;
    video.graphics_row = saved_row;
  }
}

void WriteStringText(Registers& regs) {
  uint8_t saved_attr = TextAttr, saved_x = WhereX(), saved_y = WhereY();
  GotoXY(static_cast<uint8_t>(regs.dl + 1), static_cast<uint8_t>(regs.dh + 1));
  bool with_attributes = regs.al & kWriteStringWithAttributes;
  uint16_t at = regs.bp;
  for (uint16_t i = 0; i < regs.cx; ++i) {
    uint8_t ch = ReadMem8(regs.es, at++);
    TextAttr = with_attributes ? ReadMem8(regs.es, at++) : regs.bl;
    ConsoleWrite(ch);
  }
  TextAttr = saved_attr;
  if (!(regs.al & kWriteStringMovesCursor)) GotoXY(saved_x, saved_y);
}

void FontInformation(Registers& regs) {
  LayFontsInRom();
  switch (regs.bh) {
    case kFont8First:
      regs.es = kSystemRom;
      regs.bp = kFont8Offset;
      regs.cx = 8;
      break;
    case kFont16:
      regs.es = kVideoRom;
      regs.bp = kFont16Offset;
      regs.cx = 16;
      break;
    default:
      return;
  }
  regs.dl = kTextRows - 1;
}

}  // namespace

bool VideoService(Registers& regs) {
  switch (regs.ah) {
    case kSetMode:
      SetMode(regs.al);
      return true;
    case kGetMode:
      if (!Graphics()) return false;
      regs.al = kModeGraphics256;
      regs.ah = kGraphicsColumns;
      regs.bh = 0;
      return true;
    case kPalette:
      if (regs.al != kPaletteSetDacBlock) return false;
      for (uint16_t i = 0; i < regs.cx; ++i) {
        uint16_t at = static_cast<uint16_t>(regs.dx + i * 3);
        VgaSetDac(static_cast<uint8_t>(regs.bx + i), ReadMem8(regs.es, at), ReadMem8(regs.es, at + 1),
                  ReadMem8(regs.es, at + 2));
      }
      return true;
    case kCharacterGenerator:
      if (regs.al != kCharacterGeneratorInfo) return false;
      FontInformation(regs);
      return true;
    case kWriteString:
      if (regs.al > 3) return false;
      if (Graphics()) {
        WriteStringGraphics(regs);
      } else {
        WriteStringText(regs);
      }
      return true;
    case kDisplayCombination:
      // Without a VGA the call is not known: the registers come back as
      // they went in.
      if (regs.al != kDisplayCombinationRead || !VgaPresent()) return true;
      regs.al = kDisplayCombination;
      regs.bl = kVgaColourDisplay;
      regs.bh = 0;
      return true;
    default:
      return false;
  }
}

void VideoStartup() { video = Video{}; }

}  // namespace pc
