#include "comm/timer.h"

#include <gtest/gtest.h>

#include "comm/tests/pc_fixture.h"

namespace comm {
namespace {

// A PC clock whose first read of the tick count gives `ticks`: the earliest
// hundredth of a second at which the count has reached it.
void StartPcAtTick(uint32_t ticks) {
  int64_t hundredths = (int64_t{ticks} * 8640000 + TicksPerDay - 1) / TicksPerDay;
  pc::PcDateTime start{2024, 3, 5, 0, 0, 0, 0, 0};
  start.hour = static_cast<uint8_t>(hundredths / 360000);
  start.minute = static_cast<uint8_t>(hundredths / 6000 % 60);
  start.second = static_cast<uint8_t>(hundredths / 100 % 60);
  start.hundredths = static_cast<uint8_t>(hundredths % 100);
  StartPc(start);
}

TEST(Timer, SetTimerStartsAtTheCountAndCapsAtADay) {
  const struct {
    int32_t ticks, length;
  } cases[] = {{0, 0}, {100, 100}, {TicksPerDay, TicksPerDay}, {2000000, TicksPerDay}};
  for (const auto& c : cases) {
    StartPcAtTick(1000);
    Timer timer;
    SetTimer(timer, c.ticks);
    EXPECT_EQ(timer.Start, 1000) << c.ticks;
    EXPECT_EQ(timer.Expire - timer.Start, c.length) << c.ticks;
  }
}

// Each case asks once, with the count at `now`.
TEST(Timer, ExpiresOnTheFirstCountPastExpire) {
  const struct {
    uint32_t now;
    Timer timer;
    bool expired;
  } cases[] = {
      {1100, {1000, 1100}, false},          // at Expire: not yet
      {1101, {1000, 1100}, true},           // strictly past it
      {1000, {1000, 1000}, false},          // a 0-tick timer is not expired at once
      {1050, {1000, 1100}, false},
      {60, {1573000, 1573100}, false},      // past midnight, 1573100 - 1573040 = 60
      {61, {1573000, 1573100}, true},
      {1573039, {1573000, 1573100}, false}, // the last tick of the day
      {999, {1000, 1100}, true},            // asked again the next day
  };
  for (const auto& c : cases) {
    StartPcAtTick(c.now);
    EXPECT_EQ(TimerExpired(c.timer), c.expired) << c.now << " " << c.timer.Start << ".." << c.timer.Expire;
  }
}

// The count runs on through midnight while the program polls: a timer set at
// 1573000 for 100 ticks runs out on the 101st tick after it was set, on the
// next day.
TEST(Timer, RunsOnTimeAcrossMidnight) {
  StartPcAtTick(1573000);
  Timer timer;
  SetTimer(timer, 100);
  EXPECT_EQ(timer.Expire, 1573100);
  int polls = 0;
  while (!TimerExpired(timer) && polls < 1000) ++polls;
  EXPECT_EQ(polls + 1, 101);
  EXPECT_EQ(pc::Now().day, 6);
}

// A time-out of a day or more is capped at a day: the timer runs out on the
// first count past a whole day, as a 100-tick one does on the 101st tick,
// and it stays expired when asked days later.
TEST(Timer, ACappedTimerExpiresAfterADay) {
  for (int32_t ticks : {TicksPerDay, 2000000}) {
    StartPcAtTick(1000);
    Timer timer;
    SetTimer(timer, ticks);
    int32_t polls = 0;
    while (!TimerExpired(timer) && polls < 2 * TicksPerDay) ++polls;
    EXPECT_EQ(polls + 1, TicksPerDay + 1) << ticks;
    EXPECT_EQ(pc::Now().day, 6) << ticks;
    StartPcAtTick(1000);
    SetTimer(timer, ticks);
    pc::WaitUntil(pc::PcMicros() + 3 * 86400LL * 1000000);
    EXPECT_TRUE(TimerExpired(timer)) << ticks << ", three days on";
  }
}

// A 0-tick timer runs out once the count has moved on, so a wait on it lasts
// up to one tick rather than nothing.
TEST(Timer, ZeroTicksWaitsForTheNextTick) {
  StartPcAtTick(5000);
  Timer timer;
  SetTimer(timer, 0);
  int64_t set_us = pc::PcMicros();
  EXPECT_TRUE(TimerExpired(timer));
  int64_t waited_us = pc::PcMicros() - set_us;
  EXPECT_GT(waited_us, 0);
  EXPECT_LE(waited_us, 1000000 / 18);
}

}  // namespace
}  // namespace comm
