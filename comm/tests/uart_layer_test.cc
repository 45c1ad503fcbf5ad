#include "comm/uart_layer.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm.h"
#include "comm/fossil_layer.h"
#include "pc/bios/bios.h"
#include "pc/bus/bus.h"
#include "pc/clock/clock.h"
#include "pc/cpu/cpu.h"
#include "pc/line/line.h"
#include "pc/line/tests/peer.h"
#include "pc/mem/mem.h"
#include "pc/pic/pic.h"
#include "pc/rt/rt.h"
#include "pc/settings/settings.h"
#include "pc/uart/uart.h"

namespace comm {
namespace {

using pc::test::ReadFor;
using pc::test::WriteAll;

// Serial ports on socket pairs, with the PC around them as a program's main
// has it; the test plays each caller on the far end.
class UartTest : public ::testing::Test {
 protected:
  void TearDown() override {
    CloseAllPortsNow();
    pc::CloseLines();
    for (int i = 1; i <= 8; ++i) unsetenv(("VPC_COM" + std::to_string(i)).c_str());
    unsetenv("VPC_MACHINE");
    for (int fd : fds_) close(fd);
    pc::SetInterruptSource(nullptr);
  }
  // `options` per COM number (1-based); an empty string leaves it unwired,
  // "," wires it with no options.
  // Returns nothing; peer(n) is the caller's end of COMn.
  void Start(const std::vector<std::string>& options, const char* machine = "at") {
    for (int i = 1; i <= 8; ++i) unsetenv(("VPC_COM" + std::to_string(i)).c_str());
    peers_.assign(9, -1);
    for (size_t n = 1; n <= options.size(); ++n) {
      if (options[n - 1].empty()) continue;
      int pair[2];
      socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
      peers_[n] = pair[0];
      fds_.push_back(pair[0]);
      fds_.push_back(pair[1]);
      std::string extra = options[n - 1] == "," ? "" : options[n - 1];
      setenv(("VPC_COM" + std::to_string(n)).c_str(), ("fd:" + std::to_string(pair[1]) + extra).c_str(), 1);
    }
    Boot(machine);
  }
  // The PC as a program's main starts it, on the VPC_COMn already set.
  static void Boot(const char* machine = "at") {
    setenv("VPC_MACHINE", machine, 1);
    pc::TraceStartup();
    pc::SetClockForTest({2024, 3, 5, 2, 12, 0, 0, 0}, /*instant=*/true);
    pc::MemStartup();
    pc::CpuStartup();
    pc::PicStartup();
    pc::RtStartup();
    pc::BiosStartup();
    pc::LineStartup();
    pc::UartStartup();
    CommStartup();
  }
  int peer(int n) const { return peers_[n]; }
  static void CloseAllPortsNow() {
    for (PortRec*& port : PortRegistry)
      if (port != nullptr && port->CloseProc != nullptr) port->CloseProc(port);
  }
  // Takes what has arrived in the port's receive ring, waiting (on the PC's
  // clock, which serves the devices) up to `ms` for `n` bytes.
  static std::string Take(PortRec* port, size_t n, int ms = 2000) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
      if (DeviceLayer.CharReady(port)) {
        uint8_t ch;
        DeviceLayer.GetChar(port, ch);
        got.push_back(static_cast<char>(ch));
      } else {
        pc::GiveTimeSlice();
      }
    }
    return got;
  }
  // What the caller receives within `ms`, while the program's side keeps
  // meeting the PC (each wait serves the devices).
  static std::string Collect(int fd, size_t n, int ms = 2000) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
      pc::GiveTimeSlice();
      got += ReadFor(fd, 2);
    }
    return got;
  }
  static void Send(PortRec* port, std::string_view text) {
    for (char c : text) {
      while (!DeviceLayer.CanPut(port)) pc::GiveTimeSlice();
      DeviceLayer.PutChar(port, static_cast<uint8_t>(c));
    }
  }
  std::vector<int> peers_;
  std::vector<int> fds_;
};

TEST_F(UartTest, BytesGoBothWaysThroughTheInterruptService) {
  Start({",uart=16550a"});
  PortRec* port = nullptr;
  DeviceLayer.OpenFull(port, 0, 38400, kParityNone, 8, 1, 5000, 5000, DefaultOptions);
  ASSERT_EQ(CommStatus, kCommOk);
  ASSERT_NE(port, nullptr);
  Send(port, "hello, caller");
  EXPECT_EQ(Collect(peer(1), 13), "hello, caller");
  WriteAll(peer(1), "hello, door");
  EXPECT_EQ(Take(port, 11), "hello, door");
  DeviceLayer.Close(port);
}

// Opens COM n as the door kit does: FIFO on at trigger 8, rings of 5000,
// the lines left up at close, RTS/CTS flow at 4000 and 500.
PortRec* OpenAsKit(uint8_t com_num) {
  uint16_t base = ComTable[com_num].Base;
  DetectUart(base, false);
  if (!FifoEnabled(base)) SetFifo(base, true, 8);
  PortRec* port = nullptr;
  DeviceLayer.Open(port, com_num, 5000, 5000);
  if (port == nullptr) return nullptr;
  ClearOptions(port, kOptDropLinesOnClose);
  SetDtr(port, true);
  SetRts(port, true);
  EnableHardwareFlow(port, 4000, 500, 0x0A);
  return port;
}

std::string Pattern(size_t n) {
  std::string text(n, 0);
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(i * 7 + i / 251);
  return text;
}

TEST_F(UartTest, AFloodingCallerIsHeldByRtsAndNothingIsLost) {
  Start({",uart=16550a"});
  PortRec* port = OpenAsKit(0);
  ASSERT_NE(port, nullptr);
  std::string flood = Pattern(200000);
  std::thread caller([&] { WriteAll(peer(1), flood); });
  // The program does not read until the ring passes the stop mark: RTS
  // drops, and the caller's bytes wait on the line.
  bool held = false;
  for (int i = 0; i < 10000 && !held; ++i) {
    pc::GiveTimeSlice();
    held = !(port->McrShadow & kMcrRts);
  }
  EXPECT_TRUE(held);
  EXPECT_GE(port->InCount, 4000);
  for (int i = 0; i < 50; ++i) pc::GiveTimeSlice();
  EXPECT_LT(port->InCount, 4100);  // held: the ring does not go on filling
  EXPECT_EQ(DeviceLayer.HardwareFlowState(port), 3);
  std::string got = Take(port, flood.size(), 20000);
  caller.join();
  EXPECT_EQ(got.size(), flood.size());
  EXPECT_TRUE(got == flood);
  EXPECT_EQ(port->RxOverflows, 0);
  EXPECT_TRUE(port->McrShadow & kMcrRts);
}


constexpr uint16_t kCom1 = 0x3F8;

uint16_t Divisor(uint16_t base) {
  uint8_t lcr = pc::In8(base + 3);
  pc::Out8(base + 3, lcr | 0x80);
  uint16_t divisor = static_cast<uint16_t>(pc::In8(base) | pc::In8(base + 1) << 8);
  pc::Out8(base + 3, lcr);
  return divisor;
}

TEST_F(UartTest, DetectUartTellsEachKindWithTheFifoOffAndOn) {
  struct Case {
    const char* option;
    bool fifo_on_before;
    UartKind kind;
    bool fifo_on_after;
  };
  const Case cases[] = {
      {",uart=8250b", false, UartKind::k8250B, false},  {",uart=8250b", true, UartKind::k8250B, false},
      {",uart=16450", false, UartKind::k16450, false},  {",uart=16450", true, UartKind::k16450, false},
      {",uart=16550", false, UartKind::k16550, false},  {",uart=16550", true, UartKind::k16550, false},
      {",uart=16550a", false, UartKind::k16550A, false}, {",uart=16550a", true, UartKind::k16550A, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + (c.fifo_on_before ? " FIFO on" : " FIFO off"));
    Start({c.option});
    if (c.fifo_on_before) SetFifo(kCom1, true, 8);
    for (bool full_test : {false, true}) EXPECT_EQ(DetectUart(kCom1, full_test), c.kind);
    EXPECT_EQ(FifoEnabled(kCom1), c.fifo_on_after);
  }
  // Where nothing answers the reserved bits read as 1s.
  EXPECT_EQ(DetectUart(0x2F8, true), UartKind::kNone);
  EXPECT_EQ(DetectUart(0x2F8, false), UartKind::k8250B);
}

// A FIFO left on by the probe runs at trigger level 14: thirteen looped-back
// bytes give no received-data interrupt, the fourteenth does.
TEST_F(UartTest, TheProbeLeavesAFifoThatWasOnAtTriggerFourteen) {
  Start({",uart=16550a"});
  SetFifo(kCom1, true, 8);
  ASSERT_EQ(DetectUart(kCom1, false), UartKind::k16550A);
  pc::Out8(kCom1 + 4, 0x18);  // loopback, OUT2
  pc::Out8(kCom1 + 1, 0x01);
  for (int i = 0; i < 13; ++i) pc::Out8(kCom1, static_cast<uint8_t>(i));
  EXPECT_EQ(pc::In8(kCom1 + 2) & 0x0F, 0x01);
  pc::Out8(kCom1, 13);
  EXPECT_EQ(pc::In8(kCom1 + 2), 0xC4);
}

TEST_F(UartTest, IsPs2MachineFollowsTheBios) {
  for (auto [machine, ps2] : {std::pair{"at", false}, {"ps2", true}, {"xt", false}}) {
    Start({""}, machine);
    EXPECT_EQ(IsPs2Machine(), ps2) << machine;
  }
}

TEST_F(UartTest, ComThreeOpensAtTheSetOfTheMachine) {
  struct Case {
    const char* machine;
    uint16_t base;
    uint8_t irq, vector;
  };
  for (const Case& c : {Case{"ps2", 0x3220, 3, 0x0B}, Case{"at", 0x3E8, 4, 0x0C}}) {
    SCOPED_TRACE(c.machine);
    Start({"", "", ","}, c.machine);
    PortRec* port = nullptr;
    DeviceLayer.Open(port, 2, 100, 100);
    ASSERT_EQ(CommStatus, kCommOk);
    EXPECT_EQ(port->BaseAddr, c.base);
    EXPECT_EQ(port->Irq, c.irq);
    EXPECT_EQ(port->IntVector, c.vector);
    EXPECT_EQ(pc::GetIntVec(c.vector), UartEntry[1]);
    DeviceLayer.Close(port);
  }
  // Set by SetPortConfig first, COM3 keeps what it was given: here the
  // UART at COM1's address.
  Start({","}, "ps2");
  DeviceLayer.SetPortConfig(2, 0x3F8, 4, 0);
  EXPECT_EQ(Com34Mapping, 3);
  PortRec* port = nullptr;
  DeviceLayer.Open(port, 2, 100, 100);
  ASSERT_EQ(CommStatus, kCommOk);
  EXPECT_EQ(port->BaseAddr, 0x3F8);
  EXPECT_EQ(port->IntVector, 0x0C);
  DeviceLayer.Close(port);
}

TEST_F(UartTest, SetPortConfigDerivesTheMissingHalfAndRefusesWhatHasNoController) {
  Start({""});
  struct Case {
    uint8_t com_num;
    uint16_t base;
    uint8_t irq, vector;
    uint16_t status;
    ComEntry after;
  };
  const Case cases[] = {
      {4, 0x3E8, 5, 0, kCommOk, {0x3E8, 5, 0x0D}},
      {4, 0, 10, 0, kCommOk, {0x4220, 10, 0x72}},
      {4, 0, 0, 0x0F, kCommOk, {0x4220, 7, 0x0F}},
      {4, 0, 0, 0x74, kCommOk, {0x4220, 12, 0x74}},
      {4, 0, 16, 0, kBadArgument + kReported, {0x4220, 3, 0x0B}},
      {4, 0x3E8, 0, 0x05, kBadArgument + kReported, {0x4220, 3, 0x0B}},
      {4, 0x3E8, 0, 0x20, kBadArgument + kReported, {0x4220, 3, 0x0B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.irq} << " " << int{c.vector});
    UartLayerStartup();
    DeviceLayer.SetPortConfig(c.com_num, c.base, c.irq, c.vector);
    EXPECT_EQ(CommStatus, c.status);
    EXPECT_EQ(ComTable[4].Base, c.after.Base);
    EXPECT_EQ(ComTable[4].Irq, c.after.Irq);
    EXPECT_EQ(ComTable[4].Vector, c.after.Vector);
  }
  // A port number outside COM1 to COM8 touches no table.
  UartLayerStartup();
  auto before = ComTable;
  for (uint8_t com_num : {8, 200}) {
    DeviceLayer.SetPortConfig(com_num, 0x3E8, 4, 0x0C);
    EXPECT_EQ(CommStatus, kBadArgument + kReported);
  }
  EXPECT_TRUE(ComTable == before);
  EXPECT_EQ(Com34Mapping, 2);
}

TEST_F(UartTest, OpenRefusesAPortNumberOutsideComOneToEight) {
  Start({""});
  for (uint8_t com_num : {8, 9, 255}) {
    PortRec* port = reinterpret_cast<PortRec*>(0x10);
    DeviceLayer.Open(port, com_num, 100, 100);
    EXPECT_EQ(CommStatus, kBadArgument + kReported);
    EXPECT_EQ(port, nullptr);
    DeviceLayer.OpenFull(port, com_num, 2400, kParityNone, 8, 1, 100, 100, DefaultOptions);
    EXPECT_EQ(CommStatus, kBadArgument + kReported);
    EXPECT_EQ(port, nullptr);
    InstallFossilLayer();
    DeviceLayer.Open(port, com_num, 100, 100);
    EXPECT_EQ(CommStatus, kBadArgument + kReported);
    EXPECT_EQ(port, nullptr);
    InstallUartLayer();
  }
  for (PortRec* entry : PortRegistry) EXPECT_EQ(entry, nullptr);
  for (bool in_use : UartEntryInUse) EXPECT_FALSE(in_use);
}

TEST_F(UartTest, OpenWithoutAUartAtTheAddressReleasesEverything) {
  Start({""});
  PortRec* port = nullptr;
  DeviceLayer.Open(port, 1, 100, 100);  // COM2 has no line, so no UART
  EXPECT_EQ(CommStatus, kNoUart);
  EXPECT_EQ(port, nullptr);
  DeviceLayer.Open(port, 0, 9, 100);
  EXPECT_EQ(CommStatus, kOutOfRange);
  for (PortRec* entry : PortRegistry) EXPECT_EQ(entry, nullptr);
  for (bool in_use : UartEntryInUse) EXPECT_FALSE(in_use);
}

TEST_F(UartTest, SetLineWritesTheDivisorAndFrame) {
  Start({",uart=16450"});
  PortRec* port = nullptr;
  DeviceLayer.Open(port, 0, 100, 100);
  ASSERT_EQ(CommStatus, kCommOk);
  struct Case {
    int32_t baud;
    uint8_t parity, data_bits, stop_bits;
    uint16_t divisor;
    uint8_t lcr;
  };
  const Case cases[] = {
      {33600, kParityNone, 8, 1, 3, 0x03},   {115200, kParityOdd, 7, 2, 1, 0x0E},
      {2400, kParityEven, 8, 1, 48, 0x1B},   {10, kParityMark, 5, 1, 11520, 0x28},
      {0, kParitySpace, 6, 2, 11520, 0x3D},  // speed kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    DeviceLayer.SetLine(port, c.baud, c.parity, c.data_bits, c.stop_bits);
    EXPECT_EQ(CommStatus, kCommOk);
    EXPECT_EQ(Divisor(kCom1), c.divisor);
    EXPECT_EQ(pc::In8(kCom1 + 3), c.lcr);
    int32_t baud;
    uint8_t parity, data_bits, stop_bits;
    DeviceLayer.GetLine(port, baud, parity, data_bits, stop_bits, true);
    EXPECT_EQ(baud, 115200 / c.divisor);
    EXPECT_EQ(parity, c.parity);
    EXPECT_EQ(data_bits, c.data_bits);
    EXPECT_EQ(stop_bits, c.stop_bits);
  }
  DeviceLayer.SetLine(port, 2400, kParityNone, 8, 1);
  // Refused settings leave speed and frame as they were.
  struct Bad {
    int32_t baud;
    uint8_t parity, data_bits, stop_bits;
    uint16_t status;
  };
  const Bad bad[] = {{9, kParityNone, 8, 1, kBadSpeed + kReported},
                     {115201, kParityNone, 8, 1, kBadSpeed + kReported},
                     {9600, 5, 8, 1, kBadArgument + kReported},
                     {9600, kParityNone, 4, 1, kBadArgument + kReported},
                     {9600, kParityNone, 9, 1, kBadArgument + kReported},
                     {9600, kParityNone, 8, 0, kBadArgument + kReported},
                     {9600, kParityNone, 8, 3, kBadArgument + kReported}};
  for (const Bad& b : bad) {
    DeviceLayer.SetLine(port, b.baud, b.parity, b.data_bits, b.stop_bits);
    EXPECT_EQ(CommStatus, b.status);
    EXPECT_EQ(Divisor(kCom1), 48);
    EXPECT_EQ(pc::In8(kCom1 + 3), 0x03);
    EXPECT_EQ(port->Baud, 2400);
    EXPECT_EQ(port->DataBits, 8);
  }
  // A divisor of 0 reads as 115200.
  {
    pc::InterruptsMasked guard;
    pc::Out8(kCom1 + 3, 0x83);
    pc::Out8(kCom1, 0);
    pc::Out8(kCom1 + 1, 0);
    pc::Out8(kCom1 + 3, 0x03);
  }
  int32_t baud;
  uint8_t parity, data_bits, stop_bits;
  DeviceLayer.GetLine(port, baud, parity, data_bits, stop_bits, true);
  EXPECT_EQ(baud, 115200);
  DeviceLayer.Close(port);
}

// Close hands the UART back as it was found: interrupt enable, modem
// control, line control, divisor, FIFO and vector.
TEST_F(UartTest, ClosePutsTheUartBackAsItWasFound) {
  Start({",uart=16550a"});
  pc::InterruptHandler earlier = [](pc::Registers&) {};
  pc::SetIntVec(0x0C, earlier);
  pc::Out8(kCom1 + 4, 0x01);  // DTR only, OUT2 off
  pc::Out8(kCom1 + 3, 0x9A);
  pc::Out8(kCom1, 12);
  pc::Out8(kCom1 + 1, 0);
  pc::Out8(kCom1 + 3, 0x1A);  // 7E1, divisor 12
  pc::Out8(kCom1 + 1, 0x00);
  SetFifo(kCom1, true, 4);
  for (uint16_t options : {DefaultOptions, uint16_t(DefaultOptions & ~kOptDropLinesOnClose)}) {
    SCOPED_TRACE(options);
    PortRec* port = nullptr;
    DeviceLayer.OpenFull(port, 0, 2400, kParityNone, 8, 2, 100, 100, options);
    ASSERT_EQ(CommStatus, kCommOk);
    EXPECT_EQ(pc::GetIntVec(0x0C), UartEntry[1]);
    EXPECT_EQ(pc::In8(kCom1 + 1), 0x0D);
    EXPECT_EQ(pc::In8(kCom1 + 4), 0x0B);
    EXPECT_EQ(Divisor(kCom1), 48);
    DeviceLayer.Close(port);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(pc::GetIntVec(0x0C), earlier);
    EXPECT_EQ(pc::In8(kCom1 + 1), 0x00);
    // With the default options all modem lines drop after the write-back;
    // with the kit's, the saved MCR stays.
    EXPECT_EQ(pc::In8(kCom1 + 4), options & kOptDropLinesOnClose ? 0x00 : 0x01);
    EXPECT_EQ(pc::In8(kCom1 + 3), 0x1A);
    EXPECT_EQ(Divisor(kCom1), 12);
    EXPECT_TRUE(FifoEnabled(kCom1));  // back on, at trigger 8
    EXPECT_EQ(pc::In8(0x21) & 0x10, 0x10);  // IRQ 4 masked again
    pc::Out8(kCom1 + 4, 0x01);
  }
}

// Serves the devices until COM1's UART holds a received byte (LSR data
// ready), for at most about two seconds.
bool DataWaitsInTheUart() {
  for (int i = 0; i < 4000; ++i) {
    if (pc::In8(kCom1 + 5) & 0x01) return true;
    pc::GiveTimeSlice();
    usleep(500);
  }
  return false;
}

TEST_F(UartTest, InterruptsWaitForTheUnmaskedLineAndTheServiceSendsEoi) {
  Start({",uart=16450"});
  PortRec* port = nullptr;
  DeviceLayer.Open(port, 0, 100, 100);
  ASSERT_EQ(CommStatus, kCommOk);
  pc::Out8(0x21, pc::In8(0x21) | 0x10);  // the COM line masked
  WriteAll(peer(1), "abc");
  ASSERT_TRUE(DataWaitsInTheUart());
  EXPECT_EQ(port->InCount, 0);
  pc::Out8(0x20, 0x0A);
  EXPECT_EQ(pc::In8(0x20) & 0x10, 0x10);  // requested, not served
  pc::Out8(0x21, pc::In8(0x21) & ~0x10);
  EXPECT_EQ(Take(port, 3), "abc");
  pc::Out8(0x20, 0x0B);
  EXPECT_EQ(pc::In8(0x20), 0);  // the service's EOI left nothing in service
  // With OUT2 off the UART's requests never reach the PIC.
  pc::Out8(kCom1 + 4, 0x03);
  WriteAll(peer(1), "d");
  ASSERT_TRUE(DataWaitsInTheUart());
  EXPECT_EQ(port->InCount, 0);
  pc::Out8(kCom1 + 4, 0x0B);
  EXPECT_EQ(Take(port, 1), "d");
  DeviceLayer.Close(port);
}

TEST_F(UartTest, TwoPortsAtOnceEachOnItsOwnEntry) {
  Start({",uart=16550a", ",uart=16450"});
  PortRec* com1 = OpenAsKit(0);
  PortRec* com2 = OpenAsKit(1);
  ASSERT_NE(com1, nullptr);
  ASSERT_NE(com2, nullptr);
  EXPECT_EQ(com1->Slot, 1);
  EXPECT_EQ(com2->Slot, 2);
  EXPECT_EQ(com2->IsrIndex, 2);
  EXPECT_EQ(pc::GetIntVec(0x0B), UartEntry[2]);
  std::string one = Pattern(3000), two = Pattern(2500);
  std::reverse(two.begin(), two.end());
  std::thread callers([&] {
    WriteAll(peer(1), one);
    WriteAll(peer(2), two);
  });
  std::string got1, got2, heard1, heard2;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  size_t sent1 = 0, sent2 = 0;
  while ((got1.size() < one.size() || got2.size() < two.size() || heard1.size() < two.size() ||
          heard2.size() < one.size()) &&
         std::chrono::steady_clock::now() < deadline) {
    uint8_t ch;
    while (DeviceLayer.CharReady(com1)) DeviceLayer.GetChar(com1, ch), got1.push_back(static_cast<char>(ch));
    while (DeviceLayer.CharReady(com2)) DeviceLayer.GetChar(com2, ch), got2.push_back(static_cast<char>(ch));
    while (sent1 < two.size() && DeviceLayer.CanPut(com1)) DeviceLayer.PutChar(com1, static_cast<uint8_t>(two[sent1++]));
    while (sent2 < one.size() && DeviceLayer.CanPut(com2)) DeviceLayer.PutChar(com2, static_cast<uint8_t>(one[sent2++]));
    pc::GiveTimeSlice();
    heard1 += ReadFor(peer(1), 2);
    heard2 += ReadFor(peer(2), 2);
  }
  callers.join();
  EXPECT_EQ(got1.size(), one.size());
  EXPECT_EQ(got2.size(), two.size());
  EXPECT_EQ(heard1.size(), two.size());
  EXPECT_EQ(heard2.size(), one.size());
  EXPECT_TRUE(got1 == one);
  EXPECT_TRUE(got2 == two);
  EXPECT_TRUE(heard1 == two);
  EXPECT_TRUE(heard2 == one);
  DeviceLayer.Close(com2);
  DeviceLayer.Close(com1);
  // The next port takes entry 1 again.
  DeviceLayer.Open(com2, 1, 100, 100);
  EXPECT_EQ(com2->Slot, 1);
  EXPECT_EQ(com2->IsrIndex, 1);
  DeviceLayer.Close(com2);
}

// Two ports on one IRQ: the later Activate points the vector at its own
// entry, whose service reads only its own UART, so the earlier port is not
// served while the later one is open.
TEST_F(UartTest, OfTwoPortsOnOneIrqTheLaterTakesTheVector) {
  Start({",uart=16450", "", ",uart=16450"});
  PortRec* com1 = OpenAsKit(0);
  PortRec* com3 = OpenAsKit(2);
  ASSERT_NE(com1, nullptr);
  ASSERT_NE(com3, nullptr);
  EXPECT_EQ(com3->IntVector, com1->IntVector);
  EXPECT_EQ(pc::GetIntVec(0x0C), UartEntry[2]);
  WriteAll(peer(3), "three");
  EXPECT_EQ(Take(com3, 5), "three");
  WriteAll(peer(1), "one");
  EXPECT_EQ(Take(com1, 3, 300), "");
  DeviceLayer.Close(com3);
  EXPECT_EQ(pc::GetIntVec(0x0C), UartEntry[1]);  // COM3 found COM1's entry there
  DeviceLayer.Close(com1);
}

TEST_F(UartTest, ANinthPortFailsWith2900) {
  Start({",", ",", ",", ",", ",", ",", ",", ","});
  std::array<PortRec*, 8> ports{};
  for (uint8_t n = 0; n < 8; ++n) {
    DeviceLayer.Open(ports[n], n, 100, 100);
    ASSERT_EQ(CommStatus, kCommOk) << int{n};
  }
  PortRec* ninth = nullptr;
  DeviceLayer.Open(ninth, 0, 100, 100);
  EXPECT_EQ(CommStatus, kNoFreeEntry);
  EXPECT_EQ(ninth, nullptr);
  EXPECT_EQ(PortRegistry[9], nullptr);
  for (PortRec*& port : ports) DeviceLayer.Close(port);
  for (bool in_use : UartEntryInUse) EXPECT_FALSE(in_use);
}

// A caller who stops reading: CTS drops when the line's buffer passes its
// high mark, the interrupt service holds the output in the ring, the program
// keeps running, and everything arrives once the caller reads again.
TEST_F(UartTest, OutputWaitsBehindCtsAndResumesByItself) {
  Start({",uart=16550a"});
  PortRec* port = OpenAsKit(0);
  ASSERT_NE(port, nullptr);
  // The hold comes after about 85 kB (the socket's buffer, the line's
  // queue up to CTS's high mark, the ring); several times that goes through
  // hold and release again and again once the caller reads.
  std::string text = Pattern(400'000);
  size_t sent = 0;
  bool held = false;
  // Each loop ends when it stops making progress, not after a fixed time:
  // a sanitizer build on a loaded two-core machine moves these bytes many
  // times slower than an idle one, but never stands still for seconds.
  const auto kStall = std::chrono::seconds(10);
  auto progress = std::chrono::steady_clock::now();
  while (!held && std::chrono::steady_clock::now() - progress < kStall) {
    size_t before = sent;
    while (sent < text.size() && DeviceLayer.CanPut(port)) DeviceLayer.PutChar(port, static_cast<uint8_t>(text[sent++]));
    if (sent != before) progress = std::chrono::steady_clock::now();
    pc::GiveTimeSlice();
    held = DeviceLayer.HardwareFlowState(port) == 2 && port->OutCount == port->OutSize;
  }
  ASSERT_TRUE(held);
  EXPECT_EQ(DeviceLayer.GetModemStatus(port) & 0x10, 0);  // CTS low
  std::string heard;
  progress = std::chrono::steady_clock::now();
  while (heard.size() < text.size() && std::chrono::steady_clock::now() - progress < kStall) {
    while (sent < text.size() && DeviceLayer.CanPut(port)) DeviceLayer.PutChar(port, static_cast<uint8_t>(text[sent++]));
    pc::GiveTimeSlice();
    std::string piece = ReadFor(peer(1), 2);
    if (!piece.empty()) progress = std::chrono::steady_clock::now();
    heard += piece;
  }
  EXPECT_EQ(heard.size(), text.size());
  EXPECT_TRUE(heard == text);
  EXPECT_EQ(DeviceLayer.HardwareFlowState(port), 1);
  DeviceLayer.Close(port);
}

// With pace a byte arrives at its character time whether the program is
// ready or not: interrupts masked for longer than three characters lose
// one, and GetChar reports the overrun with a byte still delivered. The
// error is reported by the read that meets it, once: the next read reports
// none.
TEST_F(UartTest, WithPaceAnOverrunIsReportedByGetCharOnce) {
  Start({",uart=16450,pace"});
  PortRec* port = nullptr;
  DeviceLayer.OpenFull(port, 0, 9600, kParityNone, 8, 1, 100, 100, DefaultOptions);
  ASSERT_EQ(CommStatus, kCommOk);
  {
    pc::InterruptsMasked guard;
    WriteAll(peer(1), "xyz");
    for (int i = 0; i < 2000 && pc::LineForCom(1)->Available() < 3; ++i) usleep(100);
    pc::WaitMs(10);  // three characters at 9600 take about 3 ms
  }
  std::string got = Take(port, 1);
  EXPECT_EQ(CommStatus, kRxOverrun + kReported);
  EXPECT_EQ(got, "z");
  EXPECT_EQ(port->InCount, 0);
  WriteAll(peer(1), "w");
  EXPECT_EQ(Take(port, 1), "w");
  EXPECT_EQ(CommStatus, kCommOk);
  DeviceLayer.Close(port);
}

TEST_F(UartTest, AHangUpDropsCarrierForTheNextTest) {
  Start({",uart=16550a"});
  PortRec* port = OpenAsKit(0);
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(CarrierDetect(port));
  Send(port, Pattern(4000));
  close(peer(1));
  bool gone = false;
  for (int i = 0; i < 10000 && !gone; ++i) {
    pc::GiveTimeSlice();
    usleep(200);
    gone = !CarrierDetect(port);
  }
  EXPECT_TRUE(gone);
  EXPECT_EQ(ModemStatus(port, 0xF0) & 0x08, 0x08);  // DCD changed
  DeviceLayer.Close(port);
}

TEST_F(UartTest, TelnetCommandsNeverReachTheReceiveRing) {
  Start({",telnet,uart=16550a"});
  PortRec* port = OpenAsKit(0);
  ASSERT_NE(port, nullptr);
  std::string stream = "a\xff\xf1" "b\xff\xfd\x18" "c\xff\xff" "d\xff\xfa\x18\x01\xff\xf0" "e";
  WriteAll(peer(1), stream);
  EXPECT_EQ(Take(port, 5), "abc\xff" "d");
  EXPECT_EQ(Take(port, 1), "e");
  DeviceLayer.Close(port);
}

TEST_F(UartTest, SendBreakGoesToATelnetCallerAsBreak) {
  Start({",telnet,uart=16450"});
  PortRec* port = OpenAsKit(0);
  ASSERT_NE(port, nullptr);
  DeviceLayer.SendBreak(port);
  EXPECT_EQ(CommStatus, kCommOk);
  EXPECT_EQ(pc::In8(kCom1 + 3) & 0x40, 0);  // the break has ended
  pc::test::TelnetClient client(peer(1), true);
  client.Pump(1000);
  EXPECT_NE(client.raw.find(std::string("\0\xff\xf3", 3)), std::string::npos);
  DeviceLayer.Close(port);
}

// A pseudo-terminal's driver keeps only the speed of what is set on it
// (it forces 8 bits without parity), so the speed is what shows here.
TEST_F(UartTest, APtyAsTtyFollowsTheDivisor) {
  int master, slave;
  char path[256];
  ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
  fds_.push_back(master);
  fds_.push_back(slave);
  for (int i = 2; i <= 8; ++i) unsetenv(("VPC_COM" + std::to_string(i)).c_str());
  setenv("VPC_COM1", (std::string("tty:") + path + ",uart=16550a").c_str(), 1);
  Boot();
  PortRec* port = OpenAsKit(0);
  ASSERT_NE(port, nullptr);
  struct Case {
    int32_t baud;
    speed_t speed;
  };
  const Case cases[] = {{9600, B9600}, {2400, B2400}, {115200, B115200}, {33600, B38400}, {300, B300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    DeviceLayer.SetLine(port, c.baud, kParityEven, 7, 2);
    ASSERT_EQ(CommStatus, kCommOk);
    termios tio{};
    ASSERT_EQ(tcgetattr(slave, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), c.speed);
  }
  DeviceLayer.SetLine(port, 9600, kParityNone, 8, 1);
  Send(port, "over the tty");
  EXPECT_EQ(Collect(master, 12), "over the tty");
  DeviceLayer.Close(port);
}

// With pace the transmitter takes its character times; the waits of the
// layer that poll LSR for it (SendBreak, SendByteDirect, GetLine) let the
// PC's clock move on rather than spin for ever at instant speed.
TEST_F(UartTest, WithPaceTheTransmitterWaitsTakeCharacterTimes) {
  Start({",telnet,uart=16450,pace"});
  PortRec* port = OpenAsKit(0);
  ASSERT_NE(port, nullptr);
  DeviceLayer.SetLine(port, 2400, kParityNone, 8, 1);
  int64_t before = pc::PcMicros();
  DeviceLayer.SendBreak(port);
  int64_t took = pc::PcMicros() - before;
  EXPECT_EQ(CommStatus, kCommOk);
  // The zero byte's frame (about 4.2 ms at 2400) is the break's length.
  EXPECT_GE(took, 4000);
  EXPECT_LT(took, 20000);
  Send(port, "paced");
  before = pc::PcMicros();
  int32_t baud;
  uint8_t parity, data_bits, stop_bits;
  DeviceLayer.GetLine(port, baud, parity, data_bits, stop_bits, true);  // waits for the transmitter
  EXPECT_EQ(baud, 2400);
  EXPECT_GE(pc::PcMicros() - before, 4000);
  pc::WaitMs(50);  // the ring's bytes go at their times
  EXPECT_EQ(port->OutCount, 0);
  pc::test::TelnetClient client(peer(1), true);
  client.Pump(1000);
  // The zero byte, then the break, then the data, in that order.
  EXPECT_NE(client.raw.find(std::string("\0\xff\xf3paced", 8)), std::string::npos);
  DeviceLayer.Close(port);
}

}  // namespace
}  // namespace comm

namespace comm {
namespace {

// The flow options as the layer's callers pass them.
constexpr uint16_t kHwInDtr = 0x01, kHwInRts = 0x02;
constexpr uint8_t kSwSend = 0x01, kSwObey = 0x02;

// Rings of 100 on a 16550A without pace, the caller at the far end.
class UartRingTest : public UartTest {
 protected:
  // DTR held low must not hang the call up here.
  PortRec* OpenRings() {
    Start({",uart=16550a,hangup-on-dtr=off"});
    PortRec* port = nullptr;
    DeviceLayer.OpenFull(port, 0, 38400, kParityNone, 8, 1, 100, 100, DefaultOptions);
    EXPECT_EQ(CommStatus, kCommOk);
    return port;
  }
  // Waits, serving the devices, until the ring holds `n` bytes.
  static bool Holds(PortRec* port, uint16_t n) {
    for (int i = 0; i < 4000 && port->InCount != n; ++i) {
      pc::GiveTimeSlice();
      if (port->InCount < n) usleep(100);
    }
    return port->InCount == n;
  }
  // Rings of 100 with hardware flow for input on `flow` (DTR or RTS) at
  // marks 20 and 10, both lines up.
  PortRec* OpenWithFlow(uint16_t flow) {
    PortRec* port = OpenRings();
    if (port == nullptr) return nullptr;
    DeviceLayer.SetModemControl(port, true, true);
    DeviceLayer.SetHardwareFlow(port, true, 20, 10, flow);
    EXPECT_EQ(CommStatus, kCommOk);
    return port;
  }
  // The caller sends `n` bytes of the pattern; true once the ring has them.
  bool Feed(PortRec* port, int n) {
    uint16_t before = port->InCount;
    WriteAll(peer(1), Pattern(static_cast<size_t>(n)));
    return n == 0 || Holds(port, static_cast<uint16_t>(before + n));
  }
  // The end of one case of a table: the next opens afresh.
  static void EndCase(PortRec* port) {
    DeviceLayer.Close(port);
    CloseAllPortsNow();
    pc::CloseLines();
  }
  static void TakeN(PortRec* port, int n) {
    for (int i = 0; i < n; ++i) {
      uint8_t ch;
      DeviceLayer.GetChar(port, ch);
    }
  }
  // What the UART's MCR drives, read from the register.
  static uint8_t Mcr() { return pc::In8(0x3F8 + 4); }
};

// XOFF goes to the caller when a byte arrives with the ring at the stop
// mark, once; XON when a read leaves it below the resume mark, once.
TEST_F(UartRingTest, XoffAndXonAreSentAtTheirMarks) {
  PortRec* port = OpenRings();
  ASSERT_NE(port, nullptr);
  DeviceLayer.SetSoftwareFlow(port, true, 20, 10, kSwSend);
  ASSERT_EQ(CommStatus, kCommOk);
  struct Step {
    int sent, taken;      // by the caller, then by the program
    uint16_t held;        // in the ring after
    std::string caller;   // what the caller hears
  };
  const Step steps[] = {
      {20, 0, 20, ""},  // at the stop mark: nothing yet
      {1, 0, 21, "\x13"},
      {4, 0, 25, ""},   // sent once
      {0, 15, 10, ""},  // at the resume mark: still nothing
      {0, 1, 9, "\x11"},
      {0, 5, 4, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.held);
    ASSERT_TRUE(Feed(port, s.sent));
    TakeN(port, s.taken);
    EXPECT_EQ(port->InCount, s.held);
    EXPECT_EQ(Collect(peer(1), s.caller.size() + 1, 50), s.caller);
  }
  DeviceLayer.Close(port);
}

// XOFF from the caller holds the program's output until XON; neither
// reaches the ring.
TEST_F(UartRingTest, XoffAndXonFromTheCallerAreObeyed) {
  PortRec* port = OpenRings();
  ASSERT_NE(port, nullptr);
  DeviceLayer.SetSoftwareFlow(port, true, 20, 10, kSwObey);
  struct Step {
    std::string from_caller, to_send, caller_hears;
    uint8_t state;  // SoftwareFlowState
  };
  const Step steps[] = {
      {"", "one", "one", 1},
      {"\x13", "two", "", 2},
      {"\x11", "", "two", 1},
      {"\x13\x11", "six", "six", 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.to_send);
    WriteAll(peer(1), s.from_caller);
    for (int i = 0; i < 50; ++i) pc::GiveTimeSlice();
    Send(port, s.to_send);
    EXPECT_EQ(Collect(peer(1), s.caller_hears.size() + 1, 100), s.caller_hears);
    EXPECT_EQ(DeviceLayer.SoftwareFlowState(port), s.state);
    EXPECT_EQ(port->InCount, 0);
  }
  DeviceLayer.Close(port);
}

// A ring that is full drops what comes next, and the next GetChar says so
// (12921), once; a ring filled to the brim drops nothing.
TEST_F(UartRingTest, AFullRingIsReportedByTheNextGetChar) {
  struct Case {
    int sent;
    uint16_t first, second;  // CommStatus of the first two reads
  };
  for (const Case& c : {Case{100, 0, 0}, Case{101, 12921, 0}, Case{130, 12921, 0}}) {
    SCOPED_TRACE(c.sent);
    PortRec* port = OpenRings();
    ASSERT_NE(port, nullptr);
    std::string sent = Pattern(c.sent);
    WriteAll(peer(1), sent);
    ASSERT_TRUE(Holds(port, 100));
    for (int i = 0; i < 50; ++i) pc::GiveTimeSlice();  // the rest has come and gone
    uint8_t ch;
    DeviceLayer.GetChar(port, ch);
    EXPECT_EQ(CommStatus, c.first);
    EXPECT_EQ(ch, static_cast<uint8_t>(sent[0]));
    DeviceLayer.GetChar(port, ch);
    EXPECT_EQ(CommStatus, c.second);
    EXPECT_EQ(ch, static_cast<uint8_t>(sent[1]));
    EndCase(port);
  }
}

// With hardware flow at marks 20 and 10, the line that holds the caller
// drops on the 21st byte held and comes back when a read leaves 9.
TEST_F(UartRingTest, HardwareFlowDropsAndRaisesItsLineAtTheMarks) {
  for (uint16_t flow : {kHwInRts, kHwInDtr}) {
    uint8_t line = flow == kHwInRts ? kMcrRts : kMcrDtr;
    SCOPED_TRACE(line);
    PortRec* port = OpenWithFlow(flow);
    ASSERT_NE(port, nullptr);
    struct Step {
      int sent, taken;
      uint16_t held;
      bool up;
    };
    const Step steps[] = {{20, 0, 20, true}, {1, 0, 21, false}, {0, 11, 10, false}, {0, 1, 9, true}};
    for (const Step& s : steps) {
      SCOPED_TRACE(s.held);
      ASSERT_TRUE(Feed(port, s.sent));
      TakeN(port, s.taken);
      EXPECT_EQ(port->InCount, s.held);
      EXPECT_EQ((Mcr() & line) != 0, s.up);
    }
    EndCase(port);
  }
}

// Flushing the input of a ring that holds the caller back by its line
// raises that line again, and what the caller held back comes in.
TEST_F(UartRingTest, FlushingTheInputReleasesTheHeldLine) {
  for (uint16_t flow : {kHwInRts, kHwInDtr}) {
    uint8_t line = flow == kHwInRts ? kMcrRts : kMcrDtr;
    SCOPED_TRACE(line);
    PortRec* port = OpenWithFlow(flow);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(Feed(port, 21));
    ASSERT_EQ(Mcr() & line, 0);
    DeviceLayer.Flush(port, true, false);
    EXPECT_EQ(port->InCount, 0);
    EXPECT_NE(Mcr() & line, 0);
    EXPECT_EQ(DeviceLayer.HardwareFlowState(port), 1);
    WriteAll(peer(1), "after");
    EXPECT_EQ(Take(port, 5), "after");
    EndCase(port);
  }
}

// PeekChar's index counts from 1 at the oldest byte, across the ring's end.
TEST_F(UartRingTest, PeekCharIndexesCountFromTheOldestByte) {
  PortRec* port = OpenRings();
  ASSERT_NE(port, nullptr);
  // 97 bytes in and out: the next five wrap around the ring's end.
  for (int round = 0; round < 97; ++round) {
    WriteAll(peer(1), "-");
    ASSERT_TRUE(Holds(port, 1));
    TakeN(port, 1);
  }
  WriteAll(peer(1), "abcde");
  ASSERT_TRUE(Holds(port, 5));
  struct Case {
    uint16_t index;
    uint8_t ch;
    uint16_t status;
  };
  const Case cases[] = {{0, 255, kNoCharWaiting}, {1, 'a', 0}, {3, 'c', 0}, {4, 'd', 0}, {5, 'e', 0}, {6, 255, kNoCharWaiting}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    uint8_t ch = 0;
    DeviceLayer.PeekChar(port, ch, c.index);
    EXPECT_EQ(ch, c.ch);
    EXPECT_EQ(CommStatus, c.status);
  }
  EXPECT_EQ(port->InCount, 5);  // looking takes nothing
  EXPECT_EQ(Take(port, 5), "abcde");
  DeviceLayer.Close(port);
}

}  // namespace
}  // namespace comm
