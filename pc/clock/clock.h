// The PC's clock: date and time, the BIOS tick count, and waits.
//
// PC time starts at VPC_CLOCK (or the host's local time) and runs with the
// host's monotonic clock (VPC_SPEED=real), or only moves when the program
// waits (VPC_SPEED=instant: every wait advances it at once).
//
// Every wait sleeps on the host and serves devices while it waits. A device
// (a line reader, the screen, the keyboard script, a UART) plugs in as a
// WaitClient; helper threads call NotifyEvent() to wake a wait early.
#pragma once

#include <atomic>
#include <cstdint>

namespace pc {

inline constexpr uint32_t kTicksPerDay = 1573040;       // 1800B0h
inline constexpr double kTicksPerSecond = 1193182.0 / 65536.0;

struct PcDateTime {
  uint16_t year;
  uint8_t month, day, weekday;  // weekday 0 = Sunday
  uint8_t hour, minute, second, hundredths;
};

// PC time in microseconds since the program started.
int64_t PcMicros();

// Today's date and the time of day, as DOS gives them.
PcDateTime Now();

// The BIOS tick count: ticks since midnight, 0 to 1573039, read as one
// consistent value. A read that would return the same count as the read
// before it, with no device event in between, is a wait: it sleeps until the
// count moves on or an event arrives (instant speed: it moves the clock on to
// the next tick), so a loop polling a timer gives its time to the host.
uint32_t BiosTicks();
// The midnight flag at 0040:0070: set when the count has passed midnight.
// A read sees it, without waiting and without clearing it; only the BIOS's
// own time service takes it (reads and clears it).
bool MidnightFlag();
bool TakeMidnightFlag();

bool InstantSpeed();

// A device served by waits.
class WaitClient {
 public:
  virtual ~WaitClient() = default;
  // Serve whatever is due at PC time `now_us`. Runs on the program's thread.
  virtual void Serve(int64_t now_us) = 0;
  // The PC time at which the device next needs serving, or INT64_MAX.
  virtual int64_t NextDeadline() const { return INT64_MAX; }
  // At instant speed, before a wait moves the PC's clock on: takes what the
  // host already holds for the device (a caller's bytes on a socket), without
  // blocking, and tells of it with NotifyEvent.
  virtual void TakeFromHost() {}
};
void AddWaitClient(WaitClient* client);
void RemoveWaitClient(WaitClient* client);

// Thread-safe: a helper thread has changed device state; wakes a wait.
void NotifyEvent();

// Serves every device once, without sleeping.
void ServeDevicesNow();
// The serving that a contact makes when news came or its turn is due.
void ServeDevicesAtContact();
// For a device's Serve: whether the program has run since the serving
// before this one. Not when this serving comes at the contact right after
// that one (news from a helper thread, or the device's own, came meanwhile):
// the program has then made no access that could have looked at what the
// last serving brought. A wait, or any contact between, is the program
// running.
bool ProgramRanSinceLastServing();

// What every contact with the PC calls. A program that talks to a device
// byte by byte makes tens of millions of contacts a second; reading the
// host's clock and visiting every device on each of them was half the cost
// of moving data through the FOSSIL driver. News from a helper thread is
// served at the next contact; without news, every kContactsPerServe-th
// contact serves, which is microseconds at that rate, and any wait serves at
// once. The test is inline: it is most of what a contact costs.
struct ContactState {
  std::atomic<uint64_t> events{0};      // NotifyEvent's count
  uint64_t served_events = UINT64_MAX;  // the count when devices were last served
  uint32_t unserved = 0;                // contacts since then
};
inline ContactState contact_state;
inline constexpr uint32_t kContactsPerServe = 128;
inline void ServeDevices() {
  if (contact_state.events.load(std::memory_order_relaxed) == contact_state.served_events &&
      ++contact_state.unserved < kContactsPerServe)
    return;
  ServeDevicesAtContact();
}

// Runs after every serving of the devices, outside it, on the program's
// thread: the run time acts there on a break from the host. It may end the
// program.
void SetAfterServeHook(void (*hook)());

// Sleeps until PC time `deadline_us`, serving devices; returns early only if
// `until_event` and an event arrived. Returns true if it returned for an
// event.
bool WaitUntil(int64_t deadline_us, bool until_event = false);
void WaitMs(uint32_t ms);
// Gives the rest of the time slice away: sleeps until the next event or
// about one millisecond (instant speed: the clock moves on 1 ms).
void GiveTimeSlice();

// Start-up: reads VPC_CLOCK and VPC_SPEED.
void ClockStartup();

// For tests: start the PC clock at a given time of day.
void SetClockForTest(const PcDateTime& start, bool instant);

}  // namespace pc
