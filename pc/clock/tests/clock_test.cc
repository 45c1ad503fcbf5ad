#include "pc/clock/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pc/cpu/cpu.h"
#include "pc/mem/mem.h"

namespace pc {
namespace {

PcDateTime At(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hundredths = 0) {
  return PcDateTime{1999, 12, 31, 5, hour, minute, second, hundredths};
}

TEST(BiosTicks, CountsFromMidnightAtThePitRate) {
  struct Case {
    PcDateTime start;
    uint32_t ticks;
  } cases[] = {
      {At(0, 0, 0), 0},
      {At(0, 0, 1), 18},         // 18.2 a second
      {At(1, 0, 0), 65543},
      {At(12, 0, 0), 786520},    // half of 1573040
      {At(23, 59, 59, 90), 1573038},
      {At(23, 59, 59, 99), 1573039},  // the last tick of the day
  };
  for (const Case& c : cases) {
    SetClockForTest(c.start, true);
    EXPECT_EQ(BiosTicks(), c.ticks) << int(c.start.hour) << ":" << int(c.start.minute);
  }
}

TEST(BiosTicks, RepeatedReadWaitsForTheNextTickAndPassesMidnight) {
  SetClockForTest(At(23, 59, 59, 80), true);
  uint32_t first = BiosTicks();
  EXPECT_EQ(first, 1573036u);
  // At instant speed an unchanged read moves the clock on to the next tick,
  // so a polling loop sees every tick once and then the wrap to 0.
  std::vector<uint32_t> seen{first};
  while (seen.size() < 6) seen.push_back(BiosTicks());
  EXPECT_EQ(seen, (std::vector<uint32_t>{1573036, 1573037, 1573038, 1573039, 0, 1}));
  PcDateTime now = Now();
  EXPECT_EQ(now.year, 2000);
  EXPECT_EQ(now.month, 1);
  EXPECT_EQ(now.day, 1);
  EXPECT_EQ(now.weekday, 6);  // 1 January 2000 was a Saturday
}

TEST(BiosTicks, ReadThroughTheBiosDataArea) {
  MemStartup();
  SetClockForTest(At(0, 0, 10), true);
  EXPECT_EQ(ReadMem32(0x40, 0x6C), 182u);
  SetClockForTest(At(23, 59, 59, 98), true);
  BiosTicks();
  while (BiosTicks() != 0) {
  }
  // The midnight flag: plain reads see it and leave it; reading it costs no
  // tick; only the BIOS's time service takes it.
  int64_t before = PcMicros();
  EXPECT_EQ(ReadMem8(0x40, 0x70), 1);
  EXPECT_EQ(ReadMem8(0x40, 0x70), 1);
  EXPECT_EQ(PcMicros(), before);
  EXPECT_TRUE(TakeMidnightFlag());
  EXPECT_EQ(ReadMem8(0x40, 0x70), 0);

  // Any part of the count read alone is live: at noon the count is
  // 786520 (000C0058h).
  SetClockForTest(At(12, 0, 0), true);
  EXPECT_EQ(ReadMem16(0x40, 0x6E), 0x000C);
  EXPECT_EQ(ReadMem8(0x40, 0x6E), 0x0C);
  SetClockForTest(At(12, 0, 0), true);
  EXPECT_EQ(ReadMem8(0x40, 0x6D), 0x00);
  EXPECT_EQ(ReadMem16(0x40, 0x6C) & 0xFF00, 0x0000);
}

TEST(Waits, InstantSpeedJumpsAndRealSpeedSleeps) {
  SetClockForTest(At(10, 0, 0), true);
  auto host_start = std::chrono::steady_clock::now();
  WaitMs(10000);
  EXPECT_EQ(PcMicros(), 10000000);
  EXPECT_EQ(Now().second, 10);
  EXPECT_LT(std::chrono::steady_clock::now() - host_start, std::chrono::seconds(1));

  SetClockForTest(At(10, 0, 0), false);
  std::clock_t cpu_start = std::clock();
  host_start = std::chrono::steady_clock::now();
  WaitMs(200);
  auto host_elapsed = std::chrono::steady_clock::now() - host_start;
  EXPECT_GE(host_elapsed, std::chrono::milliseconds(200));
  // Sleeping, not spinning: well under 1 % of the wait in CPU time.
  EXPECT_LT(double(std::clock() - cpu_start) / CLOCKS_PER_SEC, 0.02);
}

TEST(Waits, AnEventWakesAWaitThatAsksForOne) {
  SetClockForTest(At(10, 0, 0), false);
  std::thread helper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    NotifyEvent();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitUntil(PcMicros() + 5000000, true));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  helper.join();
}

TEST(Waits, ClientsAreServedAtTheirDeadlines) {
  struct Alarm : WaitClient {
    int64_t at = 0;
    std::vector<int64_t> served_at;
    void Serve(int64_t now) override {
      if (now >= at) {
        served_at.push_back(now);
        at = INT64_MAX;
      }
    }
    int64_t NextDeadline() const override { return at; }
  } alarm;
  SetClockForTest(At(10, 0, 0), true);
  alarm.at = 2500000;
  AddWaitClient(&alarm);
  WaitMs(5000);
  RemoveWaitClient(&alarm);
  EXPECT_EQ(alarm.served_at, (std::vector<int64_t>{2500000}));
}

TEST(Cpu, IntrRunsTheVectorWithInterruptsOffAndMaskedScopesNest) {
  CpuStartup();
  static bool flag_in_handler = true;
  SetIntVec(0x60, [](Registers& r) {
    flag_in_handler = InterruptsEnabled();
    r.ax = static_cast<uint16_t>(r.ax + 1);
    r.flags |= kFlagCarry;
  });
  Registers regs;
  regs.ah = 0x12;
  regs.al = 0x34;
  Intr(0x60, regs);
  EXPECT_EQ(regs.ax, 0x1235);
  EXPECT_TRUE(regs.flags & kFlagCarry);
  EXPECT_FALSE(flag_in_handler);
  EXPECT_TRUE(InterruptsEnabled());

  Registers untouched;
  untouched.ax = 0x4321;
  Intr(0x61, untouched);  // nothing answers: registers unchanged
  EXPECT_EQ(untouched.ax, 0x4321);

  {
    InterruptsMasked outer;
    EXPECT_FALSE(InterruptsEnabled());
    {
      InterruptsMasked inner;
    }
    EXPECT_FALSE(InterruptsEnabled());
  }
  EXPECT_TRUE(InterruptsEnabled());
}

TEST(Cpu, PendingInterruptsWaitForTheFlag) {
  CpuStartup();
  static int pending = 0;
  static int served = 0;
  pending = 0;
  served = 0;
  SetIntVec(0x0C, [](Registers&) {
    ++served;
    pending = 0;
  });
  SetInterruptSource([] { return pending ? 0x0C : -1; });
  {
    InterruptsMasked guard;
    pending = 1;
    ServeDevices();
    EXPECT_EQ(served, 0);
  }
  EXPECT_EQ(served, 1);  // taken when the guard put the flag back
  SetInterruptSource(nullptr);
}

}  // namespace
}  // namespace pc
