#include "comm/timer.h"

#include "comm/support.h"
#include "pc/clock/clock.h"
#include "pc/mem/mem.h"
#include "pc/rt/rt.h"

namespace comm {

namespace {

// Where the BIOS keeps its tick count. The read through pc is one consistent
// 32-bit value even while the timer interrupt moves it on, and a read that
// finds it unchanged gives the time away.
pc::FarAddr tick_count;

int32_t TickCount() { return static_cast<int32_t>(pc::ReadMem32(tick_count.segment, tick_count.offset)); }

// The DOS date as a day number.
uint16_t Today() {
  pc::PcDateTime now = pc::Now();
  return DayNumber(now.day, now.month, static_cast<int16_t>(now.year));
}

// The count and the day it is on, as one reading: midnight may pass while
// the count is read (the read may wait for the next tick).
void ReadClock(int32_t& ticks, uint16_t& day) {
  uint16_t before = Today();
  ticks = TickCount();
  day = Today();
  if (day != before && ticks > TicksPerDay / 2) day = before;
}

}  // namespace

void SetTimer(Timer& timer, int32_t ticks) {
  if (ticks > TicksPerDay) ticks = TicksPerDay;
  ReadClock(timer.Start, timer.Day);
  timer.Expire = timer.Start + ticks;
}

bool TimerExpired(const Timer& timer) {
  int32_t now;
  uint16_t today;
  ReadClock(now, today);
  if (timer.Day != kNoTimerDay && today != kNoTimerDay) {
    // A timer is at most a day long: two days on, it has run out.
    uint16_t days = static_cast<uint16_t>(today - timer.Day);
    return days >= 2 || now + days * TicksPerDay > timer.Expire;
  }
  if (now > timer.Expire) return true;
  // A count below the start has passed midnight since the timer was set.
  if (now < timer.Start) return now + TicksPerDay > timer.Expire;
  return false;
}

void TimerStartup() { tick_count = pc::FarAddr{0x0040, 0x006C}; }

}  // namespace comm
