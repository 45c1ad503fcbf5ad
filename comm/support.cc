#include "comm/support.h"

#include "pc/rt/rt.h"

namespace comm {

uint16_t CenturyPivot;

namespace {

// The run time's answers to a request it cannot meet.
constexpr int kHeapRetry = 2;
constexpr int kHeapReturnNull = 1;

// Heap exhaustion must never end the program: the serial layer turns a null
// block into code 8. A zero-byte request is retried, as the heap serves it.
int HeapFailurePolicy(std::size_t size) { return size == 0 ? kHeapRetry : kHeapReturnNull; }

int16_t FullYear(int16_t year) {
  if (static_cast<uint16_t>(year) > 99) return year;
  int16_t full = static_cast<int16_t>(1900 + year);
  if (full < static_cast<int32_t>(CenturyPivot)) full = static_cast<int16_t>(2000 + year);
  return full;
}

constexpr int16_t kFirstYear = 1900;
constexpr int16_t kLastYear = 2078;  // 31 December 2078 is day 65378, the last that fits 16 bits
constexpr uint16_t kNoDay = 65535;

}  // namespace

bool Allocate(void*& block, uint16_t size) {
  block = pc::GetMem(size);
  return block != nullptr;
}

void Release(void*& block, uint16_t size) {
  if (block == nullptr) return;
  pc::FreeMem(block, size);
  block = nullptr;
}

bool InRange(uint16_t value, uint16_t low, uint16_t high) { return low <= value && value <= high; }

bool IsLeapYear(int16_t year) {
  if (year % 4 != 0) return false;
  if (year % 4000 == 0) return false;
  return year % 100 != 0 || year % 400 == 0;
}

uint16_t DaysInMonth(int16_t month, int16_t year) {
  year = FullYear(year);
  switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
      return 31;
    case 4: case 6: case 9: case 11:
      return 30;
    case 2:
      return IsLeapYear(year) ? 29 : 28;
    default:
      return 0;
  }
}

bool IsValidDate(int16_t day, int16_t month, int16_t year) {
  year = FullYear(year);
  if (day < 1 || year < kFirstYear || year > kLastYear) return false;
  if (month < 1 || month > 12) return false;
  return day <= DaysInMonth(month, year);
}

uint16_t DayNumber(int16_t day, int16_t month, int16_t year) {
  year = FullYear(year);
  if (!IsValidDate(day, month, year)) return kNoDay;
  // The March-based count below needs the year before; 1899 is outside it.
  if (year == kFirstYear && month == 1) return static_cast<uint16_t>(day - 1);
  if (year == kFirstYear && month == 2) return static_cast<uint16_t>(day + 30);
  int32_t m = month > 2 ? month - 3 : month + 9;
  int32_t y = month > 2 ? year : year - 1;
  int32_t days = (y - kFirstYear) * 1461 / 4 + (m * 153 + 2) / 5 + day + 58;
  return static_cast<uint16_t>(days);
}

void SupportStartup() {
  pc::HeapError = HeapFailurePolicy;
  CenturyPivot = 1900;
}

}  // namespace comm
