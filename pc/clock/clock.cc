#include "pc/clock/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "pc/settings/settings.h"

namespace pc {

namespace {

using Steady = std::chrono::steady_clock;

constexpr int64_t kMicrosPerDay = 86400LL * 1000000LL;
// How often a wait that is about to return serves a client that is due at
// once before it returns anyway.
constexpr int kServesAgainBeforeReturn = 8;

// Days from 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

struct ClockState {
  // PC time 0 is this local civil time, in microseconds since 1970 as if the
  // local time were UTC, so that date arithmetic never meets time zones.
  int64_t start_civil_us = 0;
  Steady::time_point start_host;
  bool instant = false;
  int64_t virtual_us = 0;  // PC time when instant

  std::vector<WaitClient*> clients;
  bool serving = false;
  bool program_ran = true;  // see ProgramRanSinceLastServing
  void (*after_serve)() = nullptr;

  // BiosTicks: the value of the last read and the event count then.
  uint32_t last_ticks = UINT32_MAX;
  uint64_t last_ticks_events = 0;
  int64_t last_day = INT64_MIN;
  bool midnight_flag = false;
};

// Never destroyed: devices and lines owned by other modules' statics leave
// the wait list from their destructors at process exit, in whatever order
// the statics die.
ClockState& clock_state = *new ClockState;

// Events are counted so that a wait can tell whether one came.
std::mutex event_mutex;
std::condition_variable event_cv;
std::atomic<uint64_t>& event_count = contact_state.events;

int64_t CivilNowUs() { return clock_state.start_civil_us + PcMicros(); }

void AdvanceTo(int64_t pc_us) {
  if (pc_us > clock_state.virtual_us) clock_state.virtual_us = pc_us;
}

// Sleeps on the host until PC time `pc_us` (real speed) or until an event,
// whichever comes first. Returns at once if an event came after `seen`.
void HostSleepUntil(int64_t pc_us, uint64_t seen) {
  std::unique_lock lock(event_mutex);
  auto until = clock_state.start_host + std::chrono::microseconds(pc_us);
  event_cv.wait_until(lock, until, [&] { return event_count.load() != seen; });
}

// Instant speed still has real peers (sockets, terminals): a wait for an
// event gives them a moment of real time before PC time jumps ahead.
void HostSleepBriefly(uint64_t seen) {
  std::unique_lock lock(event_mutex);
  event_cv.wait_for(lock, std::chrono::milliseconds(1),
                    [&] { return event_count.load() != seen; });
}

// At instant speed the clock moves only in waits, while a caller's bytes
// reach the host in real time: before it moves on, every device takes what
// the host holds, so what a caller has sent by then is served at this PC
// moment rather than whenever a helper thread gets to it. True when
// something came.
bool TakeFromHost() {
  uint64_t before = event_count.load();
  for (std::size_t i = 0; i < clock_state.clients.size(); ++i) clock_state.clients[i]->TakeFromHost();
  return event_count.load() != before;
}

int64_t NextClientDeadline() {
  int64_t next = INT64_MAX;
  for (const WaitClient* client : clock_state.clients) next = std::min(next, client->NextDeadline());
  return next;
}

bool ParseClock(const std::string& text, int64_t& civil_us) {
  int y, mo, d, h, mi, s;
  char tail;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
    return false;
  if (y < 1980 || y > 2107 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59 ||
      h < 0 || mi < 0 || s < 0)
    return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[mo - 1] + (mo == 2 && leap)) return false;
  civil_us = (DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * 1000000LL;
  return true;
}

int64_t HostLocalCivilUs() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  int64_t days = DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return (days * 86400 + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 1000000LL + us;
}

void ResetClock(int64_t start_civil_us, bool instant) {
  clock_state.start_civil_us = start_civil_us;
  clock_state.start_host = Steady::now();
  clock_state.instant = instant;
  clock_state.virtual_us = 0;
  clock_state.last_ticks = UINT32_MAX;
  clock_state.last_ticks_events = 0;
  clock_state.last_day = start_civil_us / kMicrosPerDay;
  clock_state.midnight_flag = false;
}

// The count runs at the timer's 1193182 / 65536 Hz, scaled so that a day
// holds exactly kTicksPerDay ticks (the BIOS goes back to 0 at 1800B0h; the
// 1.4 ppm between the two is below any PC's crystal tolerance). That way the
// count passes 1573039 -> 0 at the moment the date changes.
uint32_t TicksAt(int64_t civil_us) {
  int64_t of_day = civil_us % kMicrosPerDay;
  return static_cast<uint32_t>(of_day * kTicksPerDay / kMicrosPerDay);
}

// PC time (from start) at which the next tick of the count begins.
int64_t NextTickPcUs(int64_t civil_us) {
  int64_t day_start = civil_us - civil_us % kMicrosPerDay;
  int64_t ticks = TicksAt(civil_us);
  int64_t next_us = ((ticks + 1) * kMicrosPerDay + kTicksPerDay - 1) / kTicksPerDay;
  return day_start + next_us - clock_state.start_civil_us;
}

}  // namespace

int64_t PcMicros() {
  if (clock_state.instant) return clock_state.virtual_us;
  return std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - clock_state.start_host)
      .count();
}

PcDateTime Now() {
  int64_t civil_us = CivilNowUs();
  int64_t days = civil_us / kMicrosPerDay;
  int64_t of_day = civil_us % kMicrosPerDay;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  PcDateTime now{};
  now.year = static_cast<uint16_t>(y);
  now.month = static_cast<uint8_t>(m);
  now.day = static_cast<uint8_t>(d);
  now.weekday = static_cast<uint8_t>((days + 4) % 7);  // 1970-01-01 was a Thursday
  now.hour = static_cast<uint8_t>(of_day / 3600000000LL);
  now.minute = static_cast<uint8_t>(of_day / 60000000LL % 60);
  now.second = static_cast<uint8_t>(of_day / 1000000LL % 60);
  now.hundredths = static_cast<uint8_t>(of_day / 10000LL % 100);
  return now;
}

namespace {
// The count passed midnight since it was last looked at.
void NoteMidnight(int64_t civil_us) {
  int64_t day = civil_us / kMicrosPerDay;
  if (day != clock_state.last_day) {
    clock_state.midnight_flag = true;
    clock_state.last_day = day;
  }
}
}  // namespace

uint32_t BiosTicks() {
  ServeDevices();
  int64_t civil_us = CivilNowUs();
  uint32_t ticks = TicksAt(civil_us);
  uint64_t events = event_count.load();
  if (ticks == clock_state.last_ticks && events == clock_state.last_ticks_events) {
    // Nothing can have changed for a program that polls the count: sleep
    // until it moves on or a device has news.
    int64_t next = std::min(NextTickPcUs(civil_us), NextClientDeadline());
    if (clock_state.instant) {
      if (!TakeFromHost()) AdvanceTo(next);
    } else {
      HostSleepUntil(next, events);
    }
    ServeDevicesNow();
    civil_us = CivilNowUs();
    ticks = TicksAt(civil_us);
    events = event_count.load();
  }
  NoteMidnight(civil_us);
  clock_state.last_ticks = ticks;
  clock_state.last_ticks_events = events;
  return ticks;
}

bool MidnightFlag() {
  NoteMidnight(CivilNowUs());
  return clock_state.midnight_flag;
}

bool TakeMidnightFlag() {
  bool flag = MidnightFlag();
  clock_state.midnight_flag = false;
  return flag;
}

bool InstantSpeed() { return clock_state.instant; }

void AddWaitClient(WaitClient* client) {
  if (std::find(clock_state.clients.begin(), clock_state.clients.end(), client) ==
      clock_state.clients.end())
    clock_state.clients.push_back(client);
}

void RemoveWaitClient(WaitClient* client) {
  std::erase(clock_state.clients, client);
}

void NotifyEvent() {
  {
    std::lock_guard lock(event_mutex);
    event_count.fetch_add(1);
  }
  event_cv.notify_all();
}

namespace {
void Serve(bool program_ran) {
  // A device's Serve may itself touch the PC; it must not recurse into the
  // devices it is part of.
  if (clock_state.serving) return;
  clock_state.serving = true;
  clock_state.program_ran = program_ran;
  contact_state.unserved = 0;
  contact_state.served_events = event_count.load(std::memory_order_relaxed);
  int64_t now = PcMicros();
  // Index loop: a client may add or remove clients while it is served.
  for (std::size_t i = 0; i < clock_state.clients.size(); ++i) clock_state.clients[i]->Serve(now);
  clock_state.serving = false;
  if (clock_state.after_serve != nullptr) clock_state.after_serve();
}
}  // namespace

// Waits and sleeping reads come here directly: the program ran up to them.
void ServeDevicesNow() { Serve(true); }

void ServeDevicesAtContact() { Serve(contact_state.unserved > 0); }

bool ProgramRanSinceLastServing() { return clock_state.program_ran; }

void SetAfterServeHook(void (*hook)()) { clock_state.after_serve = hook; }

bool WaitUntil(int64_t deadline_us, bool until_event) {
  uint64_t seen = event_count.load();
  int served_again = 0;
  bool waited = true;  // the program called the wait, or it slept
  for (;;) {
    Serve(waited || contact_state.unserved > 0);
    waited = true;
    int64_t now = PcMicros();
    int64_t client_next = NextClientDeadline();
    int64_t next = std::min(deadline_us, client_next);
    // A device served after the CPU's turn may have raised an interrupt
    // (the line's news reaches the UART, which raises its IRQ): its client
    // is then due at once. The CPU takes it before its next instruction, so
    // the wait serves again before it returns; a program that then reads
    // what its handler keeps (a ring count, a modem status shadow) sees the
    // news instead of sleeping through its next wait. A client that stays
    // due (a handler that never acknowledges) cannot hold the wait.
    if (client_next <= now && ++served_again <= kServesAgainBeforeReturn) {
      waited = false;
      continue;
    }
    served_again = 0;
    if (until_event && event_count.load() != seen) return true;
    if (now >= deadline_us) return false;
    if (next <= now) {  // a client is due: serve it first
      waited = false;
      continue;
    }
    if (clock_state.instant) {
      if (until_event) {
        HostSleepBriefly(seen);
        if (event_count.load() != seen) continue;
      }
      if (TakeFromHost()) continue;
      AdvanceTo(next);
    } else {
      HostSleepUntil(next, until_event ? seen : event_count.load());
    }
  }
}

void WaitMs(uint32_t ms) { WaitUntil(PcMicros() + int64_t{ms} * 1000); }

void GiveTimeSlice() { WaitUntil(PcMicros() + 1000, true); }

void ClockStartup() {
  bool instant = SettingChoice("VPC_SPEED", {"real", "instant"}, "real") == "instant";
  int64_t start = 0;
  if (auto text = SettingText("VPC_CLOCK")) {
    if (!ParseClock(*text, start))
      SettingError("VPC_CLOCK", "takes a local time as YYYY-MM-DDTHH:MM:SS (years 1980 to 2107)");
  } else {
    start = HostLocalCivilUs();
  }
  clock_state.clients.clear();
  ResetClock(start, instant);
  SetTraceClock(PcMicros);
}

void SetClockForTest(const PcDateTime& start, bool instant) {
  int64_t days = DaysFromCivil(start.year, start.month, start.day);
  int64_t civil_us = (days * 86400 + start.hour * 3600 + start.minute * 60 + start.second) * 1000000LL +
                     start.hundredths * 10000LL;
  ResetClock(civil_us, instant);
}

}  // namespace pc
