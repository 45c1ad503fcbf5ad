#include "comm/port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unistd.h>

#include "comm/tests/pc_fixture.h"

namespace comm {
namespace {

using ::testing::ElementsAre;

TEST_F(PcTest, DefaultLayerAnswersEveryOperationWithNoLayer) {
  PortRec* port = reinterpret_cast<PortRec*>(0x1234);  // never touched
  PortRec* kept = port;
  int32_t baud = 7;
  uint8_t b = 7;
  bool flag = true;
  uint16_t w = 7;
  UartState state;
  // Each operation with any arguments; the result it gives, as a number.
  const std::pair<const char*, std::function<int()>> slots[] = {
      {"OpenFull", [&] { DeviceLayer.OpenFull(port, 0, 2400, 0, 8, 1, 100, 100, 0); return 0; }},
      {"Open", [&] { DeviceLayer.Open(port, 0, 100, 100); return 0; }},
      {"Close", [&] { DeviceLayer.Close(port); return 0; }},
      {"SetLine", [&] { DeviceLayer.SetLine(port, 2400, 0, 8, 1); return 0; }},
      {"GetLine", [&] { DeviceLayer.GetLine(port, baud, b, b, b, true); return 0; }},
      {"SetModemControl", [&] { DeviceLayer.SetModemControl(port, true, true); return 0; }},
      {"GetModemControl", [&] { DeviceLayer.GetModemControl(port, flag, flag); return 0; }},
      {"GetChar", [&] { DeviceLayer.GetChar(port, b); return 0; }},
      {"PeekChar", [&] { DeviceLayer.PeekChar(port, b, 1); return 0; }},
      {"PutChar", [&] { DeviceLayer.PutChar(port, 'x'); return 0; }},
      {"StartTransmit", [&] { DeviceLayer.StartTransmit(port); return 0; }},
      {"CharReady", [&] { return int{DeviceLayer.CharReady(port)}; }},
      {"CanPut", [&] { return int{DeviceLayer.CanPut(port)}; }},
      {"SendBreak", [&] { DeviceLayer.SendBreak(port); return 0; }},
      {"Activate", [&] { DeviceLayer.Activate(port, true); return 0; }},
      {"Deactivate", [&] { DeviceLayer.Deactivate(port, true); return 0; }},
      {"SaveUart", [&] { DeviceLayer.SaveUart(port, state); return 0; }},
      {"RestoreUart", [&] { DeviceLayer.RestoreUart(port, state); return 0; }},
      {"GetLineStatus", [&] { return int{DeviceLayer.GetLineStatus(port)}; }},
      {"GetModemStatus", [&] { return int{DeviceLayer.GetModemStatus(port)}; }},
      {"SetHardwareFlow", [&] { DeviceLayer.SetHardwareFlow(port, true, 10, 5, 10); return 0; }},
      {"HardwareFlowState", [&] { return int{DeviceLayer.HardwareFlowState(port)}; }},
      {"SetSoftwareFlow", [&] { DeviceLayer.SetSoftwareFlow(port, true, 10, 5, 3); return 0; }},
      {"SoftwareFlowState", [&] { return int{DeviceLayer.SoftwareFlowState(port)}; }},
      {"SetFlowChars", [&] { DeviceLayer.SetFlowChars(port, 17, 19, true); return 0; }},
      {"BufferInfo", [&] { DeviceLayer.BufferInfo(port, w, w, w, w); return 0; }},
      {"Flush", [&] { DeviceLayer.Flush(port, true, true); return 0; }},
      {"SetPortConfig", [&] { DeviceLayer.SetPortConfig(0, 0x3F8, 4, 0x0C); return 0; }},
  };
  InstallDefaultLayer();
  for (const auto& [name, call] : slots) {
    CommStatus = 0;
    EXPECT_EQ(call(), 0) << name;
    EXPECT_EQ(CommStatus, kNoDeviceLayer) << name;
  }
  EXPECT_EQ(port, kept);  // Open and Close leave the reference as it was
  EXPECT_EQ(baud, 7);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(w, 7);
}

void OtherReport(PortRec*, uint16_t code) { CommStatus = static_cast<uint16_t>(code + 1); }

// The default table has no ReportError of its own: installing it keeps the
// slot, and at start-up the slot holds the plain reporting.
TEST_F(PcTest, DefaultLayerKeepsTheReportErrorSlot) {
  EXPECT_EQ(DefaultLayer.ReportError, nullptr);
  pc::RtStartup();
  RegistryStartup();
  EXPECT_EQ(DeviceLayer.ReportError, &ReportError);
  DeviceLayer.ReportError = OtherReport;
  InstallDefaultLayer();
  EXPECT_EQ(DeviceLayer.ReportError, &OtherReport);
  EXPECT_EQ(DeviceLayer.CharReady, DefaultLayer.CharReady);
}

// The start-ups run support, registry, FOSSIL, timer: the FOSSIL layer then
// holds every slot but StartTransmit, which keeps the default stub, and the
// registry's exit handler is in force in front of the one it found.
void EarlierExit() {}

TEST(Startup, ModulesStartInTheirOrder) {
  pc::SetClockForTest({2024, 3, 5, 2, 12, 0, 0, 0}, true);
  pc::MemStartup();
  pc::CpuStartup();
  pc::RtStartup();
  pc::ExitProc = EarlierExit;
  PortRegistry[9] = reinterpret_cast<PortRec*>(0x10);
  CommStartup();
  ASSERT_NE(pc::HeapError, nullptr);
  EXPECT_EQ(pc::HeapError(64), 1);  // a failed request gives a null block
  for (PortRec* p : PortRegistry) EXPECT_EQ(p, nullptr);
  // The UART layer started last and wrote every slot.
  EXPECT_EQ(DeviceLayer.StartTransmit, UartLayer.StartTransmit);
  EXPECT_EQ(DeviceLayer.Open, UartLayer.Open);
  EXPECT_EQ(DeviceLayer.ReportError, UartLayer.ReportError);
  for (bool in_use : UartEntryInUse) EXPECT_FALSE(in_use);
  EXPECT_EQ(pc::ExitProc, &CloseAllPorts);
  CloseAllPorts();
  EXPECT_EQ(pc::ExitProc, &EarlierExit);
  Timer timer;
  SetTimer(timer, 0);
  EXPECT_NEAR(timer.Start, 786520, 1);  // noon on the BIOS tick count
  pc::RtStartup();
}

struct HookLog {
  int calls = 0;
  uint16_t code = 0;
  PortRec* port = nullptr;
  uint16_t status_seen = 0;
};

void RecordingHook(void* data, ErrInfo& info) {
  auto* log = static_cast<HookLog*>(data);
  ++log->calls;
  log->code = info.Code;
  log->port = info.Port;
  log->status_seen = CommStatus;
}

TEST_F(PcTest, ReportErrorTellsTheHookAndStripsTheClass) {
  const struct {
    bool hook, strip;
    uint16_t code, status;
  } cases[] = {
      {false, false, 12923, 12923}, {false, true, 12923, 2923},
      {true, false, 12923, 12923},  {true, true, 12923, 2923},
      {true, true, 8905, 8905},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "hook " << c.hook << " strip " << c.strip << " code " << c.code);
    PortRec port{};
    HookLog log;
    port.ErrorHook = c.hook ? RecordingHook : DoNothingHook;
    port.ErrorHookData = &log;
    port.StripClass = c.strip;
    ReportError(&port, c.code);
    EXPECT_EQ(CommStatus, c.status);
    EXPECT_EQ(log.calls, c.hook ? 1 : 0);
    if (c.hook) {
      EXPECT_EQ(log.code, c.code);
      EXPECT_EQ(log.port, &port);
      EXPECT_EQ(log.status_seen, c.code);  // the hook sees the full code
    }
  }
  ReportError(nullptr, 18911);
  EXPECT_EQ(CommStatus, 18911);
}

// A layer of a few operations that watch the port's fields, the rest default.
struct FakeDevice {
  std::vector<std::string> calls;
  uint8_t line_status = 0;
};
FakeDevice fake;

void FakeSetModemControl(PortRec*, bool dtr, bool rts) {
  fake.calls.push_back(std::string("mcr ") + (dtr ? "dtr" : "-") + " " + (rts ? "rts" : "-"));
}
// As the UART layer: the modem status is the shadow the interrupt service
// keeps up to date.
uint8_t FakeGetModemStatus(PortRec* port) { return port->MsrShadow; }
uint8_t FakeGetLineStatus(PortRec*) { return fake.line_status; }
void FakeFlush(PortRec*, bool input, bool output) {
  fake.calls.push_back(std::string("flush ") + (input ? "in" : "-") + " " + (output ? "out" : "-"));
}
void FakeSetHardwareFlow(PortRec*, bool enable, uint16_t stop_at, uint16_t resume_at, uint16_t options) {
  fake.calls.push_back("hwflow " + std::to_string(enable) + " " + std::to_string(stop_at) + " " +
                       std::to_string(resume_at) + " " + std::to_string(options));
}

class PortRoutines : public PcTest {
 protected:
  void SetUp() override { Reset(); }
  void Reset() {
    StartPc();
    fake = FakeDevice{};
    DeviceLayer.ReportError = ReportError;
    DeviceLayer.SetModemControl = FakeSetModemControl;
    DeviceLayer.GetModemStatus = FakeGetModemStatus;
    DeviceLayer.GetLineStatus = FakeGetLineStatus;
    DeviceLayer.Flush = FakeFlush;
    DeviceLayer.SetHardwareFlow = FakeSetHardwareFlow;
    port.AbortCheck = NeverAbort;
    port.ErrorHook = DoNothingHook;
  }
  PortRec port{};
};

TEST_F(PortRoutines, DrainOutputOnAnEmptyRingReturnsAtOnce) {
  CommStatus = 2922;
  int64_t before_us = pc::PcMicros();
  DrainOutput(&port, 100);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(pc::PcMicros(), before_us);
}

bool AlwaysAbort() { return true; }

// A ring that never empties: the wait ends by its time-out or its abort
// check, and reports the reason through the table.
TEST_F(PortRoutines, DrainOutputReportsWhyItStopped) {
  const struct {
    uint16_t ticks;
    bool abort, strip;
    uint16_t status;
  } cases[] = {
      {0, false, false, 12923}, {5, false, false, 12923}, {5, false, true, 2923},
      {5, true, false, 12926},  {5, true, true, 2926},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ticks << " ticks, abort " << c.abort << ", strip " << c.strip);
    Reset();
    port.OutCount = 3;
    port.AbortCheck = c.abort ? AlwaysAbort : NeverAbort;
    port.StripClass = c.strip;
    int64_t before_us = pc::PcMicros();
    DrainOutput(&port, c.ticks);
    EXPECT_EQ(CommStatus, c.status);
    EXPECT_EQ(port.OutCount, 3);  // what was not sent stays queued
    double waited_ticks = (pc::PcMicros() - before_us) * pc::kTicksPerSecond / 1e6;
    if (c.abort) {
      EXPECT_LT(waited_ticks, 1.01);
    } else {
      // A timer expires only once the count has passed its expiry, so even
      // 0 ticks waits for the count to move.
      EXPECT_GT(waited_ticks, c.ticks);
      EXPECT_LT(waited_ticks, c.ticks + 1.01);
    }
  }
}

TEST_F(PortRoutines, CheckWaitLeavesStatusAloneWhileWaiting) {
  Timer timer;
  SetTimer(timer, 1000);
  CommStatus = 1234;
  EXPECT_FALSE(CheckWait(&port, timer));
  EXPECT_EQ(CommStatus, 1234);
}

TEST_F(PortRoutines, ModemStatusClearsOutsideTheKeepMask) {
  port.MsrShadow = 0x8B;  // DCD with three delta bits
  EXPECT_TRUE(CarrierDetect(&port));
  EXPECT_EQ(port.MsrShadow, 0x8B);  // carrier detect keeps every delta
  EXPECT_EQ(ModemStatus(&port, 0xF0), 0x8B);
  EXPECT_EQ(port.MsrShadow, 0x80);
  EXPECT_EQ(ModemStatus(&port, 0xF0), 0x80);  // the deltas came once
  port.MsrShadow = 0x0B;
  EXPECT_FALSE(CarrierDetect(&port));
}

TEST_F(PortRoutines, TransmitterEmptyStoresTheLineStatus) {
  fake.line_status = 0x60;
  EXPECT_TRUE(TransmitterEmpty(&port));
  EXPECT_EQ(port.LsrShadow, 0x60);
  fake.line_status = 0x20;
  EXPECT_FALSE(TransmitterEmpty(&port));
  EXPECT_EQ(port.LsrShadow, 0x20);
}

TEST_F(PortRoutines, LineRoutinesKeepTheOtherLineAsTheShadowHasIt) {
  port.McrShadow = kMcrRts;
  SetDtr(&port, true);
  port.McrShadow = kMcrDtr | kMcrOut2;
  SetDtr(&port, false);
  SetRts(&port, true);
  port.McrShadow = 0;
  SetRts(&port, true);
  FlushInput(&port);
  EnableHardwareFlow(&port, 4000, 500, 10);
  EXPECT_THAT(fake.calls, ElementsAre("mcr dtr rts", "mcr - -", "mcr dtr rts", "mcr - rts",
                                      "flush in -", "hwflow 1 4000 500 10"));
}

TEST(PortOptions, ProtectedBitStaysAsItWas) {
  const struct {
    uint16_t before;
    bool set;
    uint16_t bits, after;
  } cases[] = {
      {0x0000, true, 0x1010, 0x0010}, {0x1000, true, 0x1010, 0x1010}, {0x1077, false, 0x1010, 0x1067},
      {0x0077, false, 0x1010, 0x0067}, {0xA077, false, 0x2000, 0x8077},
  };
  for (const auto& c : cases) {
    PortRec port{};
    port.Options = c.before;
    if (c.set) SetOptions(&port, c.bits); else ClearOptions(&port, c.bits);
    EXPECT_EQ(port.Options, c.after) << std::hex << c.before << " " << c.bits;
  }
  PortRec port{};
  port.Options = 0xA077;
  EXPECT_TRUE(HasOptions(&port, 0));
  EXPECT_TRUE(HasOptions(&port, 0xA000));
  EXPECT_FALSE(HasOptions(&port, 0x6000));
  SetCommStatus(2950);
  EXPECT_EQ(CommStatus, 2950);
}

TEST_F(PcTest, RegistrySearchTakesTheLowestFreeEntry) {
  PortRec a{}, b{}, c{}, d{};
  ASSERT_TRUE(EnterInRegistry(&a, kUartFirstEntry));
  ASSERT_TRUE(EnterInRegistry(&b, kUartFirstEntry));
  ASSERT_TRUE(EnterInRegistry(&c, kFossilFirstEntry));
  EXPECT_EQ(a.Slot, 1);
  EXPECT_EQ(b.Slot, 2);
  EXPECT_EQ(c.Slot, 9);
  RemoveFromRegistry(&a);
  EXPECT_EQ(PortRegistry[1], nullptr);
  ASSERT_TRUE(EnterInRegistry(&d, kUartFirstEntry));
  EXPECT_EQ(d.Slot, 1);
  RemoveFromRegistry(&a);  // no longer its entry: d stays
  EXPECT_EQ(PortRegistry[1], &d);

  std::vector<PortRec> more(kRegistryEntries);
  int entered = 0;
  for (auto& p : more) entered += EnterInRegistry(&p, kUartFirstEntry);
  EXPECT_EQ(entered, kRegistryEntries - 3);
  PortRec last{};
  EXPECT_FALSE(EnterInRegistry(&last, kUartFirstEntry));
  EXPECT_FALSE(EnterInRegistry(&last, kFossilFirstEntry));
}

// Program end, in a child process: each step writes its name to standard
// error, and the death test matches the order.
void Say(const std::string& text) {
  ssize_t ignored = ::write(2, text.data(), text.size());
  (void)ignored;
}

void CloseA(PortRec*& port) {
  Say("A closes " + std::to_string(port->Slot) + ";");
  ReleaseRegisteredPort(port);
}
void CloseB(PortRec*& port) {
  Say("B closes " + std::to_string(port->Slot) + ";");
  ReleaseRegisteredPort(port);
}

pc::ExitProcedure before_registry, before_kit;
PortRec* kit_port;

void HandlerBeforeRegistry() {
  pc::ExitProc = before_registry;
  int open = 0;
  for (PortRec* p : PortRegistry) open += p != nullptr;
  Say("earlier handler, " + std::to_string(open) + " open, " + std::to_string(pc::HeapInUse()) +
      " bytes in use;");
}
void KitHandler() {
  pc::ExitProc = before_kit;
  Say("kit;");
  kit_port->CloseProc(kit_port);
}

void OpenWith(ClosePortProc close, uint8_t first_entry, PortRec*& port) {
  ASSERT_TRUE(AllocatePortRec(port));
  port->CloseProc = close;
  ASSERT_TRUE(EnterInRegistry(port, first_entry));
}

[[noreturn]] void EndWithPortsOpen() {
  pc::SetClockForTest({2024, 3, 5, 2, 12, 0, 0, 0}, true);
  pc::MemStartup();
  pc::CpuStartup();
  pc::RtStartup();
  before_registry = pc::ExitProc;
  pc::ExitProc = HandlerBeforeRegistry;
  CommStartup();
  before_kit = pc::ExitProc;
  pc::ExitProc = KitHandler;
  PortRec* a2 = nullptr;
  PortRec* b9 = nullptr;
  OpenWith(CloseA, kUartFirstEntry, kit_port);
  OpenWith(CloseA, kUartFirstEntry, a2);
  OpenWith(CloseB, kFossilFirstEntry, b9);
  DeviceLayer.Close = CloseB;
  pc::Halt(3);
}

// Ports in entries 1, 2 and 9 of two layers: the kit's handler runs first and
// closes its own port; CloseAllPorts then closes entry 2 and entry 9, each
// with the layer that opened it whatever the table holds, and hands on to
// the handler it found.
TEST(CloseAllPorts, ClosesEachPortWithItsOwnLayerInEntryOrder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndWithPortsOpen(), testing::ExitedWithCode(3),
              "^kit;A closes 1;A closes 2;B closes 9;earlier handler, 0 open, 0 bytes in use;$");
}

}  // namespace
}  // namespace comm
