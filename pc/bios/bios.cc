#include "pc/bios/bios.h"

#include "pc/clock/clock.h"
#include "pc/cpu/cpu.h"
#include "pc/crt/crt.h"

namespace pc {
namespace {

constexpr uint8_t kVideoSetMode = 0x00;
constexpr uint8_t kVideoCursorType = 0x01;
constexpr uint8_t kVideoGetMode = 0x0F;
constexpr uint8_t kModeKeepMemory = 0x80;
constexpr uint8_t kModeMono = 0x07;
constexpr uint16_t kSystemReleaseSlice = 0x1000;
constexpr uint16_t kMultiplexReleaseSlice = 0x1680;

bool IsTextMode(uint8_t mode) { return mode <= kCO80 || mode == kModeMono; }

void Int10(Registers& regs) {
  switch (regs.ah) {
    case kVideoSetMode:
      // The graphics modes belong to the VGA model; here only text modes.
      if (IsTextMode(regs.al & ~kModeKeepMemory)) TextMode(regs.al & ~kModeKeepMemory);
      break;
    case kVideoCursorType:
      SetCursorType(regs.ch, regs.cl);
      break;
    case kVideoGetMode:
      regs.al = LastMode();
      regs.ah = ScreenCols();
      regs.bh = 0;  // the one display page
      break;
    default:
      break;
  }
}

void Int15(Registers& regs) {
  if (regs.ax == kSystemReleaseSlice) GiveTimeSlice();
}

void Int2F(Registers& regs) {
  if (regs.ax == kMultiplexReleaseSlice) {
    GiveTimeSlice();
    regs.al = 0;  // supported: the slice was given away
  }
}

}  // namespace

void BiosStartup() {
  SetIntVec(0x10, Int10);
  SetIntVec(0x15, Int15);
  SetIntVec(0x2F, Int2F);
}

}  // namespace pc
