// The serial layer's only clock: time-outs on the BIOS tick count.
#pragma once

#include <cstdint>

namespace comm {

// BIOS ticks from midnight to midnight; the count goes back to 0 there.
inline constexpr int32_t TicksPerDay = 1573040;

// A time-out: the count when it was set, and that count plus the time-out.
// A plain value that its owner keeps, usually on the stack of a wait.
struct Timer {
  int32_t Start = 0;
  int32_t Expire = 0;
};

// Starts `timer` to expire after `ticks` ticks, at most TicksPerDay.
void SetTimer(Timer& timer, int32_t ticks);

// True on the first reading of the count strictly past Expire, also when the
// count has passed midnight since the timer was set (provided the timer is
// asked at least once in the day after it was set).
bool TimerExpired(const Timer& timer);

// Start-up of the timer module: points it at the tick count at 0040:006C.
void TimerStartup();

}  // namespace comm
