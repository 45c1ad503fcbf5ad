#include "comm/timer.h"

#include "pc/mem/mem.h"
#include "pc/rt/rt.h"

namespace comm {

namespace {

// Where the BIOS keeps its tick count. The read through pc is one consistent
// 32-bit value even while the timer interrupt moves it on, and a read that
// finds it unchanged gives the time away.
pc::FarAddr tick_count;

int32_t TickCount() { return static_cast<int32_t>(pc::ReadMem32(tick_count.segment, tick_count.offset)); }

}  // namespace

void SetTimer(Timer& timer, int32_t ticks) {
  if (ticks > TicksPerDay) ticks = TicksPerDay;
  timer.Start = TickCount();
  timer.Expire = timer.Start + ticks;
}

bool TimerExpired(const Timer& timer) {
  int32_t now = TickCount();
  if (now > timer.Expire) return true;
  // A count below the start has passed midnight since the timer was set.
  if (now < timer.Start) return now + TicksPerDay > timer.Expire;
  return false;
}

void TimerStartup() { tick_count = pc::FarAddr{0x0040, 0x006C}; }

}  // namespace comm
