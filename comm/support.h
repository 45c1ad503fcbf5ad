// Small routines that the serial layer rests on: heap blocks that report
// failure instead of ending the program, an unsigned range test, and
// calendar routines on day, month and year.
#pragma once

#include <cstdint>

namespace comm {

// Takes `size` bytes from the heap and stores their address, or null, in
// `block`. True when the block is not null.
bool Allocate(void*& block, uint16_t size);
// Gives `size` bytes back and nulls `block`; a null block is left alone.
void Release(void*& block, uint16_t size);

template <typename T>
bool Allocate(T*& block, uint16_t size) {
  void* raw = nullptr;
  bool ok = Allocate(raw, size);
  block = static_cast<T*>(raw);
  return ok;
}
template <typename T>
void Release(T*& block, uint16_t size) {
  void* raw = block;
  Release(raw, size);
  block = nullptr;
}

// Low <= value <= high.
bool InRange(uint16_t value, uint16_t low, uint16_t high);

// Which century a two-digit year belongs to: 0 to 99 become 1900 + year, or
// 2000 + year where that is below the pivot. At 1900 every two-digit year is
// in 1900 to 1999.
extern uint16_t CenturyPivot;

// A full year only.
bool IsLeapYear(int16_t year);
// 28 to 31, or 0 for a month outside 1 to 12.
uint16_t DaysInMonth(int16_t month, int16_t year);
// A date from 1 January 1900 to 31 December 2078 that exists.
bool IsValidDate(int16_t day, int16_t month, int16_t year);
// Days since 1 January 1900 (day 0), or 65535 for a date IsValidDate refuses.
uint16_t DayNumber(int16_t day, int16_t month, int16_t year);

// Start-up of the support module: the heap-failure policy (a request the
// heap cannot meet gives a null block) and the century pivot.
void SupportStartup();

}  // namespace comm
