// Real-mode memory: the first megabyte as the PC's programs address it,
// with segment:offset addressing. The BIOS data area's tick count
// (0040:006C) and midnight flag (0040:0070) read through the clock.
// Buffers that a program hands to a BIOS or driver service live here.
#pragma once

#include <cstdint>
#include <span>

namespace pc {

inline constexpr uint32_t kMemSize = 0x110000;  // 1 MiB plus the high area

inline constexpr uint32_t Linear(uint16_t segment, uint16_t offset) {
  return (uint32_t{segment} << 4) + offset;
}

uint8_t ReadMem8(uint16_t segment, uint16_t offset);
uint16_t ReadMem16(uint16_t segment, uint16_t offset);
uint32_t ReadMem32(uint16_t segment, uint16_t offset);
void WriteMem8(uint16_t segment, uint16_t offset, uint8_t value);
void WriteMem16(uint16_t segment, uint16_t offset, uint16_t value);
void WriteMem32(uint16_t segment, uint16_t offset, uint32_t value);

// The bytes at segment:offset, `length` long, for a service that fills or
// reads a buffer. Clamped at the end of memory.
std::span<uint8_t> MemSpan(uint16_t segment, uint16_t offset, uint32_t length);

// Copies `count` bytes as one string move (REP MOVSB), low addresses first.
void MoveMem(uint16_t src_segment, uint16_t src_offset, uint16_t dst_segment, uint16_t dst_offset,
             uint32_t count);

// The graphics window at A0000h-AFFFFh is the video card's: while one is
// installed, every byte read or written there goes to it (a word as two
// bytes, low first) instead of to memory. MemSpan does not see it.
struct VideoWindow {
  uint8_t (*read)(uint16_t offset);
  void (*write)(uint16_t offset, uint8_t value);
};
void SetVideoWindow(const VideoWindow* window);

// DOS memory: allocates paragraphs (16 bytes) of conventional memory and
// returns the segment, or 0 with the largest free block in `largest`
// (DOS error 8) when there is not enough.
uint16_t DosAllocate(uint16_t paragraphs, uint16_t* largest = nullptr);
bool DosFree(uint16_t segment);

void MemStartup();

}  // namespace pc
