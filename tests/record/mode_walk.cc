// A program that walks through the pictures one recording must hold, the
// smallest first: mode 13h (320 x 200), the same on 400 lines (the CRT
// controller's double scan off), then the text screen (640 x 400), a tenth
// of a second each.
// Text: an X in white on blue in the top left corner of a black screen.
// Graphics: red, but for a white pixel in the top left corner.
#include "pc/pc.h"

namespace {

void SetMode(uint8_t mode) {
  pc::Registers regs;
  regs.ax = mode;
  pc::Intr(0x10, regs);
}

constexpr uint16_t kCrtcPort = 0x3D4;
constexpr uint8_t kCrtcMaxScanLine = 0x09;
constexpr uint8_t kOneLineARow = 0x40;  // line compare bit 9 kept, no double scan

}  // namespace

int main(int argc, char** argv) {
  pc::PcStartup(argc, argv);
  SetMode(0x13);
  for (uint32_t i = 0; i < 64000; ++i) pc::WriteMem8(0xA000, static_cast<uint16_t>(i), i == 0 ? 15 : 4);
  pc::WaitMs(100);
  pc::Out8(kCrtcPort, kCrtcMaxScanLine);
  pc::Out8(kCrtcPort + 1, kOneLineARow);
  pc::WaitMs(100);
  SetMode(0x03);
  pc::TextAttr = 0x1F;
  pc::ConsoleWrite("X");
  pc::WaitMs(100);
  pc::Halt(0);
}
