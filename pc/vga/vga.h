// The VGA as programs drive it: the sequencer, graphics controller, CRT
// controller, attribute controller and DAC at ports 3C0h-3DFh, four 64 KiB
// planes behind the A000h window, and the frame timing with its vertical
// retrace. What is shown (size, rows, addressing, timing) is worked out from
// the registers after every change, never from a table per mode; the BIOS's
// mode set only loads the registers.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace pc {

inline constexpr uint16_t kVgaPortBase = 0x3C0;
inline constexpr uint16_t kVgaPortCount = 0x20;  // 3C0h-3DFh
inline constexpr uint32_t kVgaPlaneSize = 0x10000;

// Ports, as offsets from 3C0h.
inline constexpr uint16_t kPortAttribute = 0x00;      // 3C0h index/data, 3C1h read
inline constexpr uint16_t kPortMiscWrite = 0x02;      // 3C2h
inline constexpr uint16_t kPortSeqIndex = 0x04;       // 3C4h, data 3C5h
inline constexpr uint16_t kPortPixelMask = 0x06;      // 3C6h
inline constexpr uint16_t kPortDacReadIndex = 0x07;   // 3C7h (read: DAC state)
inline constexpr uint16_t kPortDacWriteIndex = 0x08;  // 3C8h
inline constexpr uint16_t kPortDacData = 0x09;        // 3C9h
inline constexpr uint16_t kPortMiscRead = 0x0C;       // 3CCh
inline constexpr uint16_t kPortGcIndex = 0x0E;        // 3CEh, data 3CFh
inline constexpr uint16_t kPortCrtcIndex = 0x14;      // 3D4h, data 3D5h
inline constexpr uint16_t kPortInputStatus1 = 0x1A;   // 3DAh

// Register numbers and bits that the models act on.
inline constexpr uint8_t kSeqClocking = 0x01;
inline constexpr uint8_t kSeqClockingDot8 = 0x01;
inline constexpr uint8_t kSeqMapMask = 0x02;
inline constexpr uint8_t kSeqMemoryMode = 0x04;
inline constexpr uint8_t kSeqOddEvenDisable = 0x04;
inline constexpr uint8_t kSeqChain4 = 0x08;

inline constexpr uint8_t kGcReadMap = 0x04;
inline constexpr uint8_t kGcMode = 0x05;
inline constexpr uint8_t kGcModeHostOddEven = 0x10;
inline constexpr uint8_t kGcMisc = 0x06;
inline constexpr uint8_t kGcMiscGraphics = 0x01;
inline constexpr uint8_t kGcMiscChainOddEven = 0x02;

inline constexpr uint8_t kCrtcHorizontalTotal = 0x00;
inline constexpr uint8_t kCrtcHorizontalDisplayEnd = 0x01;
inline constexpr uint8_t kCrtcVerticalTotal = 0x06;
inline constexpr uint8_t kCrtcOverflow = 0x07;
inline constexpr uint8_t kCrtcMaxScanLine = 0x09;
inline constexpr uint8_t kCrtcMaxScanLineMask = 0x1F;
inline constexpr uint8_t kCrtcDoubleScan = 0x80;
inline constexpr uint8_t kCrtcStartHigh = 0x0C;
inline constexpr uint8_t kCrtcStartLow = 0x0D;
inline constexpr uint8_t kCrtcRetraceStart = 0x10;
inline constexpr uint8_t kCrtcRetraceEnd = 0x11;
inline constexpr uint8_t kCrtcDisplayEnd = 0x12;
inline constexpr uint8_t kCrtcOffset = 0x13;
inline constexpr uint8_t kCrtcUnderline = 0x14;
inline constexpr uint8_t kCrtcDoubleWord = 0x40;
inline constexpr uint8_t kCrtcModeControl = 0x17;
inline constexpr uint8_t kCrtcByteMode = 0x40;
inline constexpr uint8_t kCrtcAddressWrap = 0x20;
// Overflow register bits: bit 8 and bit 9 of the vertical values.
inline constexpr uint8_t kOverflowTotal8 = 0x01;
inline constexpr uint8_t kOverflowDisplayEnd8 = 0x02;
inline constexpr uint8_t kOverflowRetraceStart8 = 0x04;
inline constexpr uint8_t kOverflowTotal9 = 0x20;
inline constexpr uint8_t kOverflowDisplayEnd9 = 0x40;
inline constexpr uint8_t kOverflowRetraceStart9 = 0x80;

inline constexpr uint8_t kMiscClockSelect = 0x0C;  // bits 3-2

inline constexpr uint8_t kStatusDisplayDisabled = 0x01;
inline constexpr uint8_t kStatusVerticalRetrace = 0x08;

// What the registers make of the screen.
struct VgaGeometry {
  bool graphics = false;  // graphics controller: alphanumerics off
  int width = 0;          // pixels a row
  int rows = 0;           // pixel rows
  int scan_lines = 0;     // lines shown, each row on scan_lines / rows of them
  double line_hz = 0;     // horizontal rate
  int frame_lines = 0;    // lines a frame, blanking and retrace included
  int retrace_start = 0, retrace_end = 0;  // scan lines of the vertical retrace
  double FrameHz() const { return frame_lines ? line_hz / frame_lines : 0; }
};

// One frame: a DAC entry for each pixel, row after row, and the DAC's
// colours as 0xRRGGBB (6-bit values scaled to 8 bits, rounded).
struct VgaFrame {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  std::array<uint32_t, 256> palette{};
  uint32_t Rgb(int x, int y) const { return palette[pixels[static_cast<std::size_t>(y) * width + x]]; }
};

// The register file as the bus sees it.
uint8_t VgaRead(uint16_t offset);
void VgaWrite(uint16_t offset, uint8_t value);

// The CPU's view of the A000h window, chained or unchained as the sequencer
// and graphics controller say. Each access is a contact.
uint8_t VgaReadMemory(uint16_t offset);
void VgaWriteMemory(uint16_t offset, uint8_t value);

// The planes themselves, for tests and the BIOS.
uint8_t VgaPlaneByte(int plane, uint16_t offset);

// The BIOS's mode set: loads the registers of mode 3 or 13h, and unless
// `keep_memory` clears the planes and loads the mode's default DAC.
void VgaSetMode(uint8_t mode, bool keep_memory);
// A DAC entry, 6 bits a channel, as 3C8h/3C9h would write it.
void VgaSetDac(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);

VgaGeometry VgaCurrentGeometry();
// The picture the registers and planes make now.
void VgaRender(VgaFrame& frame);

// Frames. With `keep` on, the frame at each vertical retrace (graphics
// modes only) is kept; VgaLastFrame gives it. `on_frame` (may be null) is
// told of each one as it is taken. `on_graphics_start` runs when the VGA
// leaves text for graphics, `on_graphics_end` when it comes back to text. Frames are rendered only when something wants them.
struct VgaFrameUse {
  bool keep = false;
  void (*on_frame)(const VgaFrame& frame) = nullptr;
  void (*on_graphics_end)() = nullptr;
  void (*on_graphics_start)() = nullptr;
};
void VgaUseFrames(const VgaFrameUse& use);
// The last frame taken, or null when none was taken since graphics began.
const VgaFrame* VgaLastFrame();

// For a recorder: `at_retrace` (may be null) is told of every vertical
// retrace from this call on, text and graphics modes alike, in order, with
// the PC time at which it began. Retraces that went by while nothing served
// the VGA are told late, one call each, so that none is missing from a
// recording.
void VgaWatchRetraces(void (*at_retrace)(int64_t retrace_us));

// Vertical retraces whose end the program saw at 3DAh.
uint64_t VgaRetraceEndsSeen();

// VPC_VGA: the display-combination service answers (on) or not (off).
bool VgaPresent();

void VgaStartup();

}  // namespace pc
