#include "comm/uart_layer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "comm/comm.h"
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
  // `options` per COM number (1-based); an empty string leaves it unwired.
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
      setenv(("VPC_COM" + std::to_string(n)).c_str(), ("fd:" + std::to_string(pair[1]) + options[n - 1]).c_str(), 1);
    }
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
  for (int i = 0; i < 2000 && !held; ++i) {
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

}  // namespace
}  // namespace comm
