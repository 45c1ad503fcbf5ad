// The serial layer's only clock: time-outs on the BIOS tick count.
#pragma once

#include <cstdint>

namespace comm {

// BIOS ticks from midnight to midnight; the count goes back to 0 there.
inline constexpr int32_t TicksPerDay = 1573040;

// The day number of a timer that was not set by SetTimer, or of a date past
// what DayNumber counts.
inline constexpr uint16_t kNoTimerDay = 65535;

// A time-out: the count when it was set, and that count plus the time-out.
// A plain value that its owner keeps, usually on the stack of a wait.
//
// The count alone cannot tell one tick after Start from a day and one tick
// after it, so a timer of a whole day would never run out: the day it was
// set on (DayNumber of the DOS date) tells them apart.
struct Timer {
  int32_t Start = 0;
  int32_t Expire = 0;
  uint16_t Day = kNoTimerDay;
};

// Starts `timer` to expire after `ticks` ticks, at most TicksPerDay.
void SetTimer(Timer& timer, int32_t ticks);

// True on the first reading of the count strictly past Expire, counted from
// the day the timer was set; it stays true on later days. Without that day,
// a count below Start is taken to be on the next day (so the timer must be
// asked at least once in the day after it was set).
bool TimerExpired(const Timer& timer);

// Start-up of the timer module: points it at the tick count at 0040:006C.
void TimerStartup();

}  // namespace comm
