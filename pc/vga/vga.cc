#include "pc/vga/vga.h"

#include <algorithm>
#include <cmath>

#include <memory>

#include "pc/bus/bus.h"
#include "pc/clock/clock.h"
#include "pc/mem/mem.h"
#include "pc/settings/settings.h"

namespace pc {
namespace {

constexpr double kDotClockHz[4] = {25175000.0, 28322000.0, 25175000.0, 25175000.0};
constexpr uint8_t kMemoryMapMask = 0x0C;   // graphics controller misc bits 3-2
constexpr uint8_t kMemoryMapA000 = 0x04;   // A0000h, 64 KiB
constexpr uint8_t kAttrIndexMask = 0x1F;
constexpr uint8_t kDacStateRead = 0x03;
constexpr uint8_t kDacValueMask = 0x3F;        // six bits a channel
constexpr uint8_t kRetraceEndMask = 0x0F;      // CRTC 11h bits 3-0

// The registers the BIOS loads for a mode, as its parameter table holds them.
struct ModeRegisters {
  uint8_t misc;
  uint8_t seq[5];
  uint8_t crtc[25];
  uint8_t gc[9];
  uint8_t attr[21];
};

constexpr ModeRegisters kMode3 = {
    0x67,
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
     0x0C, 0x00, 0x0F, 0x08, 0x00},
};

constexpr ModeRegisters kMode13 = {
    0x63,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
     0x41, 0x00, 0x0F, 0x00, 0x00},
};

struct Rgb6 {
  uint8_t r, g, b;
};

// The 16 colours of the text attributes in 6-bit DAC values.
constexpr Rgb6 kEgaColours[16] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                  {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                  {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                  {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};

// The mode-13h default DAC: the 16 attribute colours, 16 greys, then nine
// rings of 24 hues (three intensities, each at three saturations), then 8
// blacks. Each ring runs blue, magenta, red, yellow, green, cyan, back to
// blue, stepping one channel through five levels at a time.
std::array<Rgb6, 256> DefaultPalette() {
  std::array<Rgb6, 256> p{};
  for (int i = 0; i < 16; ++i) p[i] = kEgaColours[i];
  constexpr uint8_t kGreys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  for (int i = 0; i < 16; ++i) p[16 + i] = {kGreys[i], kGreys[i], kGreys[i]};
  constexpr uint8_t kLevels[9][5] = {{0, 16, 31, 47, 63},  {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
                                     {0, 7, 14, 21, 28},   {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
                                     {0, 4, 8, 12, 16},    {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
  for (int ring = 0; ring < 9; ++ring) {
    const uint8_t* l = kLevels[ring];
    int base = 32 + ring * 24;
    for (int step = 0; step < 24; ++step) {
      int phase = step / 4, k = step % 4;  // six sides of four steps
      uint8_t up = l[k], down = l[4 - k], hi = l[4], lo = l[0];
      Rgb6 c{};
      switch (phase) {
        case 0: c = {up, lo, hi}; break;    // blue -> magenta
        case 1: c = {hi, lo, down}; break;  // magenta -> red
        case 2: c = {hi, up, lo}; break;    // red -> yellow
        case 3: c = {down, hi, lo}; break;  // yellow -> green
        case 4: c = {lo, hi, up}; break;    // green -> cyan
        default: c = {lo, down, hi}; break; // cyan -> blue
      }
      p[base + step] = c;
    }
  }
  return p;
}

class VgaPorts final : public PortDevice {
 public:
  uint8_t Read(uint16_t offset) override { return VgaRead(offset); }
  void Write(uint16_t offset, uint8_t value) override { VgaWrite(offset, value); }
};

class VgaClient : public WaitClient {
 public:
  void Serve(int64_t now_us) override;
  int64_t NextDeadline() const override;
};

struct Vga {
  std::array<std::array<uint8_t, kVgaPlaneSize>, 4> planes;
  uint8_t misc;
  uint8_t seq_index, gc_index, crtc_index, attr_index;
  std::array<uint8_t, 8> seq;
  std::array<uint8_t, 16> gc;
  std::array<uint8_t, 32> crtc;
  std::array<uint8_t, 32> attr;
  bool attr_expects_data;
  std::array<uint8_t, 768> dac;
  uint8_t dac_write_index, dac_read_index, dac_state;
  int dac_write_component, dac_read_component;
  uint8_t pixel_mask;

  VgaGeometry geometry;
  // The frame timing runs from an anchor: scan line `anchor_line` began at
  // PC time `anchor_us`; a change of the timing registers moves the anchor.
  int64_t anchor_us;
  double anchor_line;
  bool last_retrace_bit;
  uint64_t retrace_ends_seen;
  int64_t retraces_taken;

  VgaFrameUse use;
  void (*at_retrace)(int64_t retrace_us);
  VgaFrame last;
  bool have_last;
  bool frame_due;
  bool present;
};
Vga vga;
VgaClient vga_client;
VgaPorts vga_ports;
std::unique_ptr<PortClaim> vga_claim;

bool WantsFrames() { return vga.use.keep || vga.use.on_frame != nullptr; }
bool WantsRetraces() { return vga.at_retrace != nullptr || (vga.geometry.graphics && WantsFrames()); }

double LineAt(int64_t t_us) {
  return vga.anchor_line + static_cast<double>(t_us - vga.anchor_us) * vga.geometry.line_hz / 1e6;
}

int64_t TimeOfLine(double line) {
  double us = static_cast<double>(vga.anchor_us) + (line - vga.anchor_line) * 1e6 / vga.geometry.line_hz;
  return static_cast<int64_t>(std::ceil(us));
}

bool InRetrace(int64_t t_us) {
  const VgaGeometry& g = vga.geometry;
  double line = std::fmod(LineAt(t_us), g.frame_lines);
  return line >= g.retrace_start && line < g.retrace_end;
}

bool DisplayDisabled(int64_t t_us) {
  const VgaGeometry& g = vga.geometry;
  double line = std::fmod(LineAt(t_us), g.frame_lines);
  double across = line - std::floor(line);
  double shown = (vga.crtc[kCrtcHorizontalDisplayEnd] + 1.0) / (vga.crtc[kCrtcHorizontalTotal] + 5.0);
  return line >= g.scan_lines || across >= shown;
}

// Retrace starts since the anchor, up to and including PC time t.
int64_t RetracesBy(int64_t t_us) {
  const VgaGeometry& g = vga.geometry;
  double line = LineAt(t_us);
  if (line < g.retrace_start) return 0;
  return static_cast<int64_t>(std::floor((line - g.retrace_start) / g.frame_lines)) + 1;
}

// The PC time at which the retrace bit next changes after t.
int64_t NextRetraceChange(int64_t t_us) {
  const VgaGeometry& g = vga.geometry;
  double line = LineAt(t_us);
  double frame_start = std::floor(line / g.frame_lines) * g.frame_lines;
  double target = frame_start + (InRetrace(t_us) ? g.retrace_end : g.retrace_start);
  if (target <= line) target += g.frame_lines;
  return std::max(TimeOfLine(target), t_us + 1);
}

void Render(VgaFrame& frame) {
  const VgaGeometry& g = vga.geometry;
  frame.width = g.graphics ? g.width : 0;
  frame.height = g.graphics ? g.rows : 0;
  frame.pixels.resize(static_cast<std::size_t>(frame.width) * frame.height);
  for (int i = 0; i < 256; ++i) {
    auto scale = [](uint8_t v) { return static_cast<uint32_t>((v * 255 + 31) / 63); };
    frame.palette[i] = scale(vga.dac[i * 3]) << 16 | scale(vga.dac[i * 3 + 1]) << 8 | scale(vga.dac[i * 3 + 2]);
  }
  if (!g.graphics) return;
  // The CRT controller's memory address counter: it steps once a character
  // clock (four pixels, one from each plane) and moves on by twice the
  // offset register a row; the addressing mode then shifts it onto the
  // planes.
  const uint16_t start = static_cast<uint16_t>(vga.crtc[kCrtcStartHigh] << 8 | vga.crtc[kCrtcStartLow]);
  const int row_step = vga.crtc[kCrtcOffset] * 2;
  const bool dword = vga.crtc[kCrtcUnderline] & kCrtcDoubleWord;
  const bool byte_mode = vga.crtc[kCrtcModeControl] & kCrtcByteMode;
  const int wrap_bit = vga.crtc[kCrtcModeControl] & kCrtcAddressWrap ? 15 : 13;
  const int clocks = g.width / 4;
  const uint8_t mask = vga.pixel_mask;
  const uint8_t* p0 = vga.planes[0].data();
  const uint8_t* p1 = vga.planes[1].data();
  const uint8_t* p2 = vga.planes[2].data();
  const uint8_t* p3 = vga.planes[3].data();
  uint8_t* out = frame.pixels.data();
  for (int row = 0; row < g.rows; ++row) {
    const uint16_t row_start = static_cast<uint16_t>(start + row * row_step);
    for (int k = 0; k < clocks; ++k, out += 4) {
      uint16_t ma = static_cast<uint16_t>(row_start + k);
      uint16_t address = dword       ? static_cast<uint16_t>(ma << 2)
                         : byte_mode ? ma
                                     : static_cast<uint16_t>(ma << 1 | (ma >> wrap_bit & 1));
      out[0] = p0[address] & mask;
      out[1] = p1[address] & mask;
      out[2] = p2[address] & mask;
      out[3] = p3[address] & mask;
    }
  }
}

void TakeDueFrame() {
  if (!vga.frame_due) return;
  vga.frame_due = false;
  Render(vga.last);
  vga.have_last = true;
}

// Every change to what the picture is made of comes here first, so that a
// frame taken at the last retrace but not yet rendered shows the state of
// that moment.
void BeforeChange() {
  if (vga.frame_due) TakeDueFrame();
}

// The one place that works out what the registers mean.
void Recompute() {
  VgaGeometry g;
  const auto& c = vga.crtc;
  uint8_t ov = c[kCrtcOverflow];
  g.graphics = vga.gc[kGcMisc] & kGcMiscGraphics;
  int clock_dots = vga.seq[kSeqClocking] & kSeqClockingDot8 ? 8 : 9;
  double dot_hz = kDotClockHz[(vga.misc & kMiscClockSelect) >> 2];
  g.line_hz = dot_hz / ((c[kCrtcHorizontalTotal] + 5) * clock_dots);
  int total = c[kCrtcVerticalTotal] | (ov & kOverflowTotal8) << 8 | (ov & kOverflowTotal9) << 4;
  int display_end = c[kCrtcDisplayEnd] | (ov & kOverflowDisplayEnd8) << 7 | (ov & kOverflowDisplayEnd9) << 3;
  int retrace_start = c[kCrtcRetraceStart] | (ov & kOverflowRetraceStart8) << 6 | (ov & kOverflowRetraceStart9) << 2;
  g.frame_lines = total + 2;
  g.scan_lines = std::min(display_end + 1, g.frame_lines);
  g.retrace_start = retrace_start;
  // The retrace ends at the first line after its start whose low four bits
  // match the end register.
  int length = (c[kCrtcRetraceEnd] - retrace_start) & kRetraceEndMask;
  g.retrace_end = retrace_start + (length == 0 ? 16 : length);
  // In the 256-colour modes a character clock carries four pixels.
  g.width = (c[kCrtcHorizontalDisplayEnd] + 1) * 4;
  int lines_a_row = ((c[kCrtcMaxScanLine] & kCrtcMaxScanLineMask) + 1) * (c[kCrtcMaxScanLine] & kCrtcDoubleScan ? 2 : 1);
  g.rows = g.scan_lines / lines_a_row;

  const VgaGeometry old = vga.geometry;
  bool timing_changed = old.line_hz != g.line_hz || old.frame_lines != g.frame_lines ||
                        old.retrace_start != g.retrace_start || old.retrace_end != g.retrace_end;
  if (timing_changed) {
    // The new timing starts a frame now, as the CRT controller does when it
    // is reprogrammed.
    vga.anchor_us = PcMicros();
    vga.anchor_line = 0;
    vga.retraces_taken = 0;
  }
  vga.geometry = g;
  if (g.graphics && !old.graphics) {
    vga.have_last = false;
    vga.frame_due = false;
    vga.retraces_taken = RetracesBy(PcMicros());
    if (vga.use.on_graphics_start) vga.use.on_graphics_start();
  }
  if (!g.graphics && old.graphics && vga.use.on_graphics_end) vga.use.on_graphics_end();
}

void LoadRegisters(const ModeRegisters& m) {
  vga.misc = m.misc;
  vga.seq.fill(0);
  vga.gc.fill(0);
  vga.crtc.fill(0);
  vga.attr.fill(0);
  std::copy(std::begin(m.seq), std::end(m.seq), vga.seq.begin());
  std::copy(std::begin(m.crtc), std::end(m.crtc), vga.crtc.begin());
  std::copy(std::begin(m.gc), std::end(m.gc), vga.gc.begin());
  std::copy(std::begin(m.attr), std::end(m.attr), vga.attr.begin());
  vga.seq_index = vga.gc_index = vga.crtc_index = vga.attr_index = 0;
  vga.attr_expects_data = false;
  vga.pixel_mask = 0xFF;
}

uint8_t ReadDac() {
  uint8_t value = vga.dac[vga.dac_read_index * 3 + vga.dac_read_component];
  if (++vga.dac_read_component == 3) {
    vga.dac_read_component = 0;
    ++vga.dac_read_index;
  }
  return value;
}

void WriteDac(uint8_t value) {
  vga.dac[vga.dac_write_index * 3 + vga.dac_write_component] = value & kDacValueMask;
  if (++vga.dac_write_component == 3) {
    vga.dac_write_component = 0;
    ++vga.dac_write_index;  // wraps at 255, as the DAC's index does
  }
}

uint8_t ReadInputStatus() {
  int64_t now = PcMicros();
  bool bit = InRetrace(now);
  // A program that polls the retrace bit learns nothing until it changes:
  // the read sleeps till then, so the poll costs no host time and no
  // retrace is missed or seen twice. The host wakes a little late, often
  // after the 64 microseconds of a retrace have passed: the read gives
  // what the bit became at the moment it changed.
  if (bit == vga.last_retrace_bit) {
    WaitUntil(NextRetraceChange(now));
    now = PcMicros();
    bit = !bit;
  }
  if (vga.last_retrace_bit && !bit) ++vga.retrace_ends_seen;
  vga.last_retrace_bit = bit;
  vga.attr_expects_data = false;
  return static_cast<uint8_t>((bit ? kStatusVerticalRetrace : 0) | (DisplayDisabled(now) ? kStatusDisplayDisabled : 0));
}

bool WindowOpen() { return (vga.gc[kGcMisc] & kMemoryMapMask) <= kMemoryMapA000; }

}  // namespace

void VgaClient::Serve(int64_t now_us) {
  if (!WantsRetraces()) return;
  int64_t retraces = RetracesBy(now_us);
  if (retraces == vga.retraces_taken) return;
  const int64_t first = vga.retraces_taken;
  vga.retraces_taken = retraces;
  if (vga.geometry.graphics && WantsFrames()) {
    if (vga.use.on_frame) {
      vga.frame_due = true;
      TakeDueFrame();
      vga.use.on_frame(vga.last);
    } else {
      // Rendered only when something is about to change, or when asked for.
      vga.frame_due = true;
    }
  }
  if (vga.at_retrace) {
    const VgaGeometry& g = vga.geometry;
    for (int64_t k = first; k < retraces; ++k)
      vga.at_retrace(TimeOfLine(static_cast<double>(k) * g.frame_lines + g.retrace_start));
  }
}

int64_t VgaClient::NextDeadline() const {
  if (!WantsRetraces()) return INT64_MAX;
  const VgaGeometry& g = vga.geometry;
  return TimeOfLine(static_cast<double>(vga.retraces_taken) * g.frame_lines + g.retrace_start);
}

uint8_t VgaRead(uint16_t offset) {
  switch (offset) {
    case kPortAttribute: return vga.attr_index;
    case kPortAttribute + 1: return vga.attr[vga.attr_index & kAttrIndexMask];
    case kPortMiscWrite: return 0;  // input status 0
    case kPortSeqIndex: return vga.seq_index;
    case kPortSeqIndex + 1: return vga.seq[vga.seq_index & 7];
    case kPortPixelMask: return vga.pixel_mask;
    case kPortDacReadIndex: return vga.dac_state;
    case kPortDacWriteIndex: return vga.dac_write_index;
    case kPortDacData: return ReadDac();
    case kPortMiscRead: return vga.misc;
    case kPortGcIndex: return vga.gc_index;
    case kPortGcIndex + 1: return vga.gc[vga.gc_index & 15];
    case kPortCrtcIndex: return vga.crtc_index;
    case kPortCrtcIndex + 1: return vga.crtc[vga.crtc_index & 31];
    case kPortInputStatus1: return ReadInputStatus();
    default: return 0xFF;
  }
}

void VgaWrite(uint16_t offset, uint8_t value) {
  BeforeChange();
  // Only the registers that the geometry and timing are made of send the
  // write on to Recompute: a program that plots pixel by pixel writes the
  // map mask for every one of them.
  bool feeds_geometry = false;
  switch (offset) {
    case kPortAttribute:
      if (vga.attr_expects_data) {
        vga.attr[vga.attr_index & kAttrIndexMask] = value;
      } else {
        vga.attr_index = value;
      }
      vga.attr_expects_data = !vga.attr_expects_data;
      break;
    case kPortMiscWrite:
      vga.misc = value;
      feeds_geometry = true;
      break;
    case kPortSeqIndex: vga.seq_index = value; break;
    case kPortSeqIndex + 1:
      vga.seq[vga.seq_index & 7] = value;
      feeds_geometry = (vga.seq_index & 7) == kSeqClocking;
      break;
    case kPortPixelMask: vga.pixel_mask = value; break;
    case kPortDacReadIndex:
      vga.dac_read_index = value;
      vga.dac_read_component = 0;
      vga.dac_state = kDacStateRead;
      break;
    case kPortDacWriteIndex:
      vga.dac_write_index = value;
      vga.dac_write_component = 0;
      vga.dac_state = 0;
      break;
    case kPortDacData: WriteDac(value); break;
    case kPortGcIndex: vga.gc_index = value; break;
    case kPortGcIndex + 1:
      vga.gc[vga.gc_index & 15] = value;
      feeds_geometry = (vga.gc_index & 15) == kGcMisc;
      break;
    case kPortCrtcIndex: vga.crtc_index = value; break;
    case kPortCrtcIndex + 1:
      vga.crtc[vga.crtc_index & 31] = value;
      feeds_geometry = true;
      break;
    default: return;
  }
  if (feeds_geometry) Recompute();
}

uint8_t VgaReadMemory(uint16_t offset) {
  ServeDevices();
  if (!WindowOpen()) return 0xFF;
  if (vga.seq[kSeqMemoryMode] & kSeqChain4) return vga.planes[offset & 3][offset & ~3u];
  if (vga.gc[kGcMode] & kGcModeHostOddEven)
    return vga.planes[(vga.gc[kGcReadMap] & 2) | (offset & 1)][offset & ~1u];
  return vga.planes[vga.gc[kGcReadMap] & 3][offset];
}

void VgaWriteMemory(uint16_t offset, uint8_t value) {
  ServeDevices();
  if (!WindowOpen()) return;
  BeforeChange();
  uint8_t mask = vga.seq[kSeqMapMask];
  if (vga.seq[kSeqMemoryMode] & kSeqChain4) {
    if (mask & 1 << (offset & 3)) vga.planes[offset & 3][offset & ~3u] = value;
    return;
  }
  if (!(vga.seq[kSeqMemoryMode] & kSeqOddEvenDisable)) {
    // Odd/even: even addresses reach planes 0 and 2, odd ones 1 and 3.
    mask &= (offset & 1) ? 0x0A : 0x05;
    offset &= ~1u;
  }
  for (int p = 0; p < 4; ++p)
    if (mask & 1 << p) vga.planes[p][offset] = value;
}

uint8_t VgaPlaneByte(int plane, uint16_t offset) { return vga.planes[plane & 3][offset]; }

void VgaSetMode(uint8_t mode, bool keep_memory) {
  BeforeChange();
  LoadRegisters(mode == 0x13 ? kMode13 : kMode3);
  if (!keep_memory) {
    for (auto& plane : vga.planes) plane.fill(0);
    std::array<Rgb6, 256> palette = DefaultPalette();
    for (int i = 0; i < 256; ++i) {
      vga.dac[i * 3] = palette[i].r;
      vga.dac[i * 3 + 1] = palette[i].g;
      vga.dac[i * 3 + 2] = palette[i].b;
    }
  }
  Recompute();
}

void VgaSetDac(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  BeforeChange();
  vga.dac[index * 3] = red & kDacValueMask;
  vga.dac[index * 3 + 1] = green & kDacValueMask;
  vga.dac[index * 3 + 2] = blue & kDacValueMask;
}

VgaGeometry VgaCurrentGeometry() { return vga.geometry; }

void VgaRender(VgaFrame& frame) { Render(frame); }

void VgaUseFrames(const VgaFrameUse& use) { vga.use = use; }

void VgaWatchRetraces(void (*at_retrace)(int64_t retrace_us)) {
  vga.at_retrace = at_retrace;
  // Told from now on: retraces that went by before anyone watched were
  // nobody's frames.
  if (at_retrace) vga.retraces_taken = RetracesBy(PcMicros());
}

const VgaFrame* VgaLastFrame() {
  TakeDueFrame();
  return vga.have_last ? &vga.last : nullptr;
}

uint64_t VgaRetraceEndsSeen() { return vga.retrace_ends_seen; }

bool VgaPresent() { return vga.present; }

void VgaStartup() {
  vga.present = SettingChoice("VPC_VGA", {"on", "off"}, "on") == "on";
  vga.use = {};
  vga.at_retrace = nullptr;
  vga.last = {};
  vga.have_last = vga.frame_due = false;
  vga.geometry = {};
  vga.last_retrace_bit = false;
  vga.retrace_ends_seen = 0;
  vga.dac_write_index = vga.dac_read_index = vga.dac_state = 0;
  vga.dac_write_component = vga.dac_read_component = 0;
  // The machine starts in text mode 3, as the BIOS leaves it.
  VgaSetMode(0x03, false);
  static constexpr VideoWindow kWindow{VgaReadMemory, VgaWriteMemory};
  SetVideoWindow(&kWindow);
  AddWaitClient(&vga_client);
  vga_claim.reset();
  vga_claim = std::make_unique<PortClaim>(kVgaPortBase, kVgaPortCount, &vga_ports);
}

}  // namespace pc
