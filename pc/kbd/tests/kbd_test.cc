#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "pc/bus/bus.h"
#include "pc/clock/clock.h"
#include "pc/kbd/kbd.h"
#include "pc/pit/pit.h"

namespace pc {
namespace {

class KbdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClockForTest(PcDateTime{1995, 3, 7, 2, 9, 5, 0, 0}, true);
    KbdStartup();
    PitStartup();
  }
};

// What port 60h reads at PC times after events that come at set times.
struct Event {
  int64_t at_ms;
  std::function<void()> happen;
};
std::vector<uint8_t> Port60At(std::vector<Event> events, const std::vector<int64_t>& reads_ms) {
  std::vector<uint8_t> seen;
  std::size_t next = 0;
  for (int64_t at : reads_ms) {
    while (next < events.size() && events[next].at_ms <= at) {
      WaitUntil(events[next].at_ms * 1000);
      events[next++].happen();
    }
    WaitUntil(at * 1000);
    seen.push_back(In8(0x60));
  }
  return seen;
}

TEST_F(KbdTest, EachSourceReleasesItsKeysInItsOwnWay) {
  constexpr uint8_t kEsc = 0x01, kA = 0x1E;
  struct Case {
    const char* what;
    std::vector<Event> events;
    std::vector<int64_t> reads_ms;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"a scripted key breaks a quarter of a second later",
       {{100, [] { KbdPress(kEsc, kScriptedHoldUs); }}},
       {50, 100, 349, 350, 2000},
       {0x00, 0x01, 0x01, 0x81, 0x81}},
      {"a terminal's key counts as held for half a second",
       {{0, [] { KbdPress(kEsc, kTerminalHoldUs); }}},
       {499, 500},
       {0x01, 0x81}},
      {"and for as long as its repeats keep coming",
       {{0, [] { KbdPress(kEsc, kTerminalHoldUs); }},
        {400, [] { KbdPress(kEsc, kTerminalHoldUs); }},
        {800, [] { KbdPress(kEsc, kTerminalHoldUs); }}},
       {700, 1299, 1300},
       {0x01, 0x01, 0x81}},
      {"a window's key is held until it comes up",
       {{0, [] { KbdDown(kEsc); }}, {5000, [] { KbdUp(kEsc); }}},
       {4999, 5000},
       {0x01, 0x81}},
      {"the last code wins: a second key's make, then the first's break",
       {{0, [] { KbdPress(kEsc, kScriptedHoldUs); }}, {100, [] { KbdDown(kA); }}},
       {100, 250, 300},
       {0x1E, 0x81, 0x81}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    EXPECT_EQ(Port60At(c.events, c.reads_ms), c.expected);
  }
}

// Channel 0 as the BIOS programs it, mode 3 with count 65536: the count
// steps down by 2 on each 1193182 Hz clock of PC time, so a read gives an
// even value and a run down from 65536 takes 32768 clocks. It is read low
// byte then high byte; a read takes an ISA cycle, so back-to-back reads
// see it move.
TEST_F(KbdTest, TimerCountRunsDownByTwoAndReadsAlternateLowAndHigh) {
  WaitUntil(10000);  // 11931.8 clocks gone: 65536 - 2 * 11931 = 41674 (A2CAh)
  uint8_t low = In8(0x40);
  uint8_t high = In8(0x40);
  uint16_t first = static_cast<uint16_t>(low | high << 8);
  EXPECT_NEAR(first, 41674, 4);
  // Unlatched, the two halves come from different moments (a low byte
  // that wraps between them tears the pair, as on the PC); the low bytes
  // alone step down by the two reads' time, and are never odd.
  std::vector<uint8_t> lows;
  for (int i = 0; i < 1000; ++i) {
    lows.push_back(In8(0x40));
    In8(0x40);
  }
  for (std::size_t i = 0; i < lows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lows[i] & 1, 0);
    if (i == 0) continue;
    int step = static_cast<uint8_t>(lows[i - 1] - lows[i]);
    EXPECT_GE(step, 4);
    EXPECT_LE(step, 6);
  }
  // A latch holds the count for the next pair of reads.
  Out8(0x43, 0x00);
  WaitUntil(20000);
  uint8_t latched_low = In8(0x40);
  uint16_t latched = static_cast<uint16_t>(latched_low | In8(0x40) << 8);
  // Latched after the 2002 reads of a microsecond each, read at 20 ms.
  EXPECT_NEAR(latched, 65536 - 2 * (12002 * 1.193182), 4);
  EXPECT_NEAR(PitCount(), 65536 - 2 * 23863, 2);
  // 32768 clocks (27.46 ms) run it down to 0 and it starts again from
  // 65536: at 30 ms, 35795 clocks in, it stands 3027 clocks into its
  // second run.
  WaitUntil(30000);
  EXPECT_NEAR(PitCount(), 65536 - 2 * (35795 - 32768), 2);
}

}  // namespace
}  // namespace pc
