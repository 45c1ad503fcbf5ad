#include "pc/mem/mem.h"

#include <algorithm>
#include <map>

#include "pc/clock/clock.h"

namespace pc {

namespace {

// The BIOS data area's clock fields.
constexpr uint32_t kBdaTickCount = 0x46C;   // 0040:006C, 32 bits
constexpr uint32_t kBdaMidnightFlag = 0x470;  // 0040:0070

// Conventional memory that DOS hands out: from the end of the program's own
// area to the start of video memory.
constexpr uint16_t kFirstFreeSegment = 0x1000;
constexpr uint16_t kEndOfConventional = 0xA000;

constexpr uint32_t kVideoWindowStart = 0xA0000;
constexpr uint32_t kVideoWindowSize = 0x10000;

struct MemState {
  uint8_t bytes[kMemSize];
  std::map<uint16_t, uint16_t> blocks;  // segment -> paragraphs
  const VideoWindow* video;
};

MemState mem;  // zero-initialised storage; MemStartup sets it up

uint32_t Clamp(uint32_t linear) { return linear % kMemSize; }

bool InVideoWindow(uint32_t linear) { return mem.video && linear - kVideoWindowStart < kVideoWindowSize; }

uint8_t Read(uint32_t linear) {
  linear = Clamp(linear);
  if (InVideoWindow(linear)) return mem.video->read(static_cast<uint16_t>(linear - kVideoWindowStart));
  return mem.bytes[linear];
}

void Write(uint32_t linear, uint8_t value) {
  linear = Clamp(linear);
  if (InVideoWindow(linear)) {
    mem.video->write(static_cast<uint16_t>(linear - kVideoWindowStart), value);
    return;
  }
  mem.bytes[linear] = value;
}

// The clock's fields are live: a read of any byte or word of the tick count
// gives the count now (one consistent value for the whole read), and a
// read of the midnight flag shows it without waiting for a tick and
// without clearing it.
void RefreshClockFields(uint32_t linear, uint32_t length) {
  if (linear + length <= kBdaTickCount || linear > kBdaMidnightFlag) return;
  if (linear < kBdaTickCount + 4) {
    uint32_t ticks = BiosTicks();
    for (int i = 0; i < 4; ++i) mem.bytes[kBdaTickCount + i] = static_cast<uint8_t>(ticks >> (8 * i));
  }
  if (linear + length > kBdaMidnightFlag) mem.bytes[kBdaMidnightFlag] = MidnightFlag() ? 1 : 0;
}

}  // namespace

uint8_t ReadMem8(uint16_t segment, uint16_t offset) {
  uint32_t a = Clamp(Linear(segment, offset));
  RefreshClockFields(a, 1);
  return Read(a);
}

uint16_t ReadMem16(uint16_t segment, uint16_t offset) {
  uint32_t a = Linear(segment, offset);
  RefreshClockFields(a, 2);
  uint8_t low = Read(a);
  return static_cast<uint16_t>(low | Read(a + 1) << 8);
}

uint32_t ReadMem32(uint16_t segment, uint16_t offset) {
  uint32_t a = Linear(segment, offset);
  RefreshClockFields(a, 4);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{Read(a + i)} << (8 * i);
  return v;
}

void WriteMem8(uint16_t segment, uint16_t offset, uint8_t value) { Write(Linear(segment, offset), value); }

void WriteMem16(uint16_t segment, uint16_t offset, uint16_t value) {
  uint32_t a = Linear(segment, offset);
  Write(a, static_cast<uint8_t>(value));
  Write(a + 1, static_cast<uint8_t>(value >> 8));
}

void WriteMem32(uint16_t segment, uint16_t offset, uint32_t value) {
  uint32_t a = Linear(segment, offset);
  for (int i = 0; i < 4; ++i) Write(a + i, static_cast<uint8_t>(value >> (8 * i)));
}

void MoveMem(uint16_t src_segment, uint16_t src_offset, uint16_t dst_segment, uint16_t dst_offset,
             uint32_t count) {
  // The offsets wrap within their segments, as SI and DI do.
  for (uint32_t i = 0; i < count; ++i)
    Write(Linear(dst_segment, static_cast<uint16_t>(dst_offset + i)),
          Read(Linear(src_segment, static_cast<uint16_t>(src_offset + i))));
}

void SetVideoWindow(const VideoWindow* window) { mem.video = window; }

std::span<uint8_t> MemSpan(uint16_t segment, uint16_t offset, uint32_t length) {
  uint32_t a = Linear(segment, offset);
  if (a >= kMemSize) return {};
  return {mem.bytes + a, std::min(length, kMemSize - a)};
}

uint16_t DosAllocate(uint16_t paragraphs, uint16_t* largest) {
  // First fit over the gaps between blocks.
  uint32_t start = kFirstFreeSegment;
  uint32_t best_gap = 0;
  auto it = mem.blocks.begin();
  for (;;) {
    uint32_t end = it == mem.blocks.end() ? kEndOfConventional : it->first;
    uint32_t gap = end > start ? end - start : 0;
    if (gap >= paragraphs && paragraphs > 0) {
      mem.blocks[static_cast<uint16_t>(start)] = paragraphs;
      std::fill_n(mem.bytes + start * 16, uint32_t{paragraphs} * 16, uint8_t{0});
      return static_cast<uint16_t>(start);
    }
    best_gap = std::max(best_gap, gap);
    if (it == mem.blocks.end()) break;
    start = uint32_t{it->first} + it->second;
    ++it;
  }
  if (largest) *largest = static_cast<uint16_t>(best_gap);
  return 0;
}

bool DosFree(uint16_t segment) { return mem.blocks.erase(segment) == 1; }

void MemStartup() {
  // The storage starts out zero: clearing it at the first start as well
  // would touch each of its 256 pages, over a quarter of a small program's
  // start-up time, for nothing.
  static bool used = false;
  if (used) std::fill(std::begin(mem.bytes), std::end(mem.bytes), uint8_t{0});
  used = true;
  mem.blocks.clear();
  mem.video = nullptr;
}

}  // namespace pc
