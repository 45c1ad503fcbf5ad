#include "pc/uart/uart.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pc/bios/bios.h"
#include "pc/bus/bus.h"
#include "pc/clock/clock.h"
#include "pc/cpu/cpu.h"
#include "pc/line/line.h"
#include "pc/line/tests/peer.h"
#include "pc/mem/mem.h"
#include "pc/pic/pic.h"

namespace pc {
namespace {

using test::ReadFor;
using test::WriteAll;

constexpr uint16_t kCom1 = 0x3F8;

uint8_t Reg(uint16_t reg) { return In8(static_cast<uint16_t>(kCom1 + reg)); }
void SetReg(uint16_t reg, uint8_t value) { Out8(static_cast<uint16_t>(kCom1 + reg), value); }

// COM1's UART on a socket pair; the test is the caller on the far end.
class UartModelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    CloseLines();
    unsetenv("VPC_COM1");
    unsetenv("VPC_MACHINE");
    if (peer_ >= 0) close(peer_);
    SetInterruptSource(nullptr);
  }
  void Start(const std::string& options, const char* machine = "at", bool instant = true) {
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    peer_ = pair[0];
    line_fd_ = pair[1];
    for (int i = 2; i <= 8; ++i) unsetenv(("VPC_COM" + std::to_string(i)).c_str());
    setenv("VPC_COM1", ("fd:" + std::to_string(pair[1]) + options).c_str(), 1);
    Boot(machine, instant);
  }
  // The PC on the VPC_COM1 already set.
  static void Boot(const char* machine = "at", bool instant = true) {
    setenv("VPC_MACHINE", machine, 1);
    SetClockForTest({2024, 3, 5, 2, 12, 0, 0, 0}, instant);
    MemStartup();
    CpuStartup();
    PicStartup();
    BiosStartup();
    LineStartup();
    UartStartup();
  }
  // Waits (serving the devices) until `ready` or about two seconds.
  template <typename F>
  static bool Until(F ready) {
    for (int i = 0; i < 2000; ++i) {
      if (ready()) return true;
      GiveTimeSlice();
      usleep(500);
    }
    return ready();
  }
  int peer_ = -1;
  int line_fd_ = -1;  // the line's end, owned by the line
};

// A program that drives a UART where no line is wired finds the floating
// bus (FFh) and is told once which setting would put a UART there.
TEST_F(UartModelTest, TouchingAComAddressWithNoLineSaysOnceWhichSettingToSet) {
  Start("");
  testing::internal::CaptureStderr();
  EXPECT_EQ(In8(0x2F8 + kUartLsr), 0xFF);
  Out8(0x2F8 + kUartMcr, kMcrDtrBit);
  EXPECT_EQ(In8(0x2F8 + kUartMsr), 0xFF);
  Reg(kUartLsr);  // COM1 is wired
  Out8(0x2E8 + kUartIer, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "COM2 has no line: set VPC_COM2\nCOM4 has no line: set VPC_COM4\n");
}

TEST_F(UartModelTest, AWiredPortStartsAsABbsLeavesItForADoor) {
  Start(",uart=16550a");
  EXPECT_EQ(Reg(kUartIer), 0);
  EXPECT_EQ(Reg(kUartIir), kIirNoInterrupt);  // FIFO off
  EXPECT_EQ(Reg(kUartLcr), 0x03);              // 8N1
  EXPECT_EQ(Reg(kUartMcr), kMcrDtrBit | kMcrRtsBit | kMcrOut2Bit);
  EXPECT_EQ(Reg(kUartLsr), kLsrThrEmpty | kLsrTsrEmpty);
  EXPECT_EQ(Reg(kUartMsr), kMsrDcdBit | kMsrDsrBit | kMsrCtsBit);
  SetReg(kUartLcr, 0x83);
  EXPECT_EQ(Reg(kUartData) | Reg(kUartIer) << 8, 3);  // the nominal 38400
  SetReg(kUartLcr, 0x03);
  // The BIOS lists the wired port; COM2 to COM4 have no line.
  EXPECT_EQ(ReadMem16(0x40, 0), kCom1);
  EXPECT_EQ(ReadMem16(0x40, 2), 0);
  EXPECT_EQ(In8(0x2F8 + kUartLsr), 0xFF);  // nothing answers there
}

TEST_F(UartModelTest, ComThreeAndFourMoveToThePs2SetOnAPs2) {
  struct Case {
    const char* machine;
    uint16_t com3, com4;
    int irq3;
  };
  for (const Case& c : {Case{"at", 0x3E8, 0x2E8, 4}, Case{"ps2", 0x3220, 0x3228, 3}, Case{"xt", 0x3E8, 0x2E8, 4}}) {
    SCOPED_TRACE(c.machine);
    Start("", c.machine);
    EXPECT_EQ(ComPortAddress(3).base, c.com3);
    EXPECT_EQ(ComPortAddress(4).base, c.com4);
    EXPECT_EQ(ComPortAddress(3).irq, c.irq3);
    EXPECT_EQ(ComPortAddress(1).base, 0x3F8);
    EXPECT_EQ(ComPortAddress(8).base, 0x5228);
    CloseLines();
    close(peer_);
    peer_ = -1;
  }
}

// The THR-empty interrupt comes back on every IER write that enables it
// while THR is empty, and reading IIR acknowledges it.
TEST_F(UartModelTest, ThrEmptyIsRaisedAgainByEveryEnablingIerWrite) {
  Start("");
  SetReg(kUartIer, kIerTransmitEmpty);
  EXPECT_EQ(Reg(kUartIir), kIirTransmitEmpty);
  EXPECT_EQ(Reg(kUartIir), kIirNoInterrupt);
  SetReg(kUartIer, kIerTransmitEmpty);
  EXPECT_EQ(Reg(kUartIir), kIirTransmitEmpty);
  SetReg(kUartIer, 0);
  EXPECT_EQ(Reg(kUartIir), kIirNoInterrupt);
  SetReg(kUartData, 'x');  // THR empties into the line at once: raised again
  SetReg(kUartIer, kIerTransmitEmpty);
  EXPECT_EQ(Reg(kUartIir), kIirTransmitEmpty);
  EXPECT_EQ(Reg(kUartIer), kIerTransmitEmpty);
  SetReg(kUartIer, 0xFF);
  EXPECT_EQ(Reg(kUartIer), 0x0F);  // bits 7-4 read 0
}

// In loopback the UART hears itself: causes of every priority can be made
// without a caller.
TEST_F(UartModelTest, IirReportsCausesInPriorityOrder) {
  Start(",uart=16450");
  SetReg(kUartMcr, kMcrLoopBit | kMcrOut2Bit);
  Reg(kUartMsr);
  SetReg(kUartIer, 0x0F);
  EXPECT_EQ(Reg(kUartIir), kIirTransmitEmpty);
  SetReg(kUartData, 'a');  // heard at once: received data outranks THR empty
  EXPECT_EQ(Reg(kUartIir), kIirReceived);
  SetReg(kUartData, 'b');  // RBR not read: overrun, the older byte is lost
  EXPECT_EQ(Reg(kUartIir), kIirLineStatus);
  EXPECT_EQ(Reg(kUartLsr) & (kLsrOverrun | kLsrDataReady), kLsrOverrun | kLsrDataReady);
  EXPECT_EQ(Reg(kUartIir), kIirReceived);
  EXPECT_EQ(Reg(kUartData), 'b');
  EXPECT_EQ(Reg(kUartIir), kIirTransmitEmpty);
  EXPECT_EQ(Reg(kUartIir), kIirNoInterrupt);
  SetReg(kUartMcr, kMcrLoopBit | kMcrOut2Bit | kMcrRtsBit);  // CTS follows RTS
  EXPECT_EQ(Reg(kUartIir), kIirModemStatus);
  EXPECT_EQ(Reg(kUartMsr), kMsrCtsBit | kMsrDeltaCts | kMsrDcdBit);
  EXPECT_EQ(Reg(kUartIir), kIirNoInterrupt);
  EXPECT_EQ(ReadFor(peer_, 50), "");  // nothing of it went to the caller
}

TEST_F(UartModelTest, LoopbackMapsTheOutputsOntoTheModemInputs) {
  Start("");
  struct Case {
    uint8_t mcr, msr_lines;
  };
  const Case cases[] = {{kMcrRtsBit, kMsrCtsBit},  {kMcrDtrBit, kMsrDsrBit}, {kMcrOut1Bit, kMsrRiBit},
                        {kMcrOut2Bit, kMsrDcdBit}, {0x0F, 0xF0},            {0, 0}};
  for (const Case& c : cases) {
    SetReg(kUartMcr, kMcrLoopBit | c.mcr);
    EXPECT_EQ(Reg(kUartMsr) & 0xF0, c.msr_lines) << int{c.mcr};
  }
  EXPECT_EQ(Reg(kUartMcr), kMcrLoopBit);  // bits 7-5 read 0
  SetReg(kUartMcr, 0xFF);
  EXPECT_EQ(Reg(kUartMcr), 0x1F);
}

// OUT2 gates the UART's interrupt onto the PIC. In loopback the output
// pins are inactive, OUT2's too, so no interrupt reaches the PIC whatever
// MCR holds.
TEST_F(UartModelTest, Out2GatesTheInterruptLineOntoThePic) {
  Start("");
  InterruptsMasked guard;      // the request stays with the PIC
  Out8(kPicMasterMask, 0xE8);  // IRQ 4 open
  struct Case {
    uint8_t mcr;
    int vector;
  };
  const Case cases[] = {{kMcrDtrBit | kMcrRtsBit, -1},
                        {kMcrDtrBit | kMcrRtsBit | kMcrOut2Bit, 0x0C},
                        {kMcrLoopBit | kMcrOut2Bit, -1},
                        {kMcrLoopBit | 0x0F, -1},
                        {kMcrLoopBit, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.mcr});
    PicStartup();  // no request left from the case before
    Out8(kPicMasterMask, 0xE8);
    SetReg(kUartMcr, c.mcr);
    SetReg(kUartIer, 0);
    SetReg(kUartIer, kIerTransmitEmpty);
    EXPECT_EQ(PicPendingVector(), c.vector);
    EXPECT_EQ(Reg(kUartIir), kIirTransmitEmpty);  // pending in the UART all the same
  }
}

TEST_F(UartModelTest, ScratchRegisterAndFifoBitsTellTheKindsApart) {
  struct Case {
    const char* option;
    bool scratch;
    uint8_t fifo_bits;  // IIR 7-6 with the FIFO enabled
  };
  const Case cases[] = {{",uart=8250b", false, 0x00},
                        {",uart=16450", true, 0x00},
                        {",uart=16550", true, 0x80},
                        {",uart=16550a", true, 0xC0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    Start(c.option);
    SetReg(kUartScratch, 0x5A);
    EXPECT_EQ(Reg(kUartScratch) == 0x5A, c.scratch);
    SetReg(kUartFcr, 0xC1);
    EXPECT_EQ(Reg(kUartIir), c.fifo_bits | kIirNoInterrupt);
    // Only the 16550A's FIFO holds bytes; the 16550 with its FIFO enabled
    // still overruns on the second byte, as a 16450.
    SetReg(kUartMcr, kMcrLoopBit);
    SetReg(kUartData, 1);
    SetReg(kUartData, 2);
    EXPECT_EQ((Reg(kUartLsr) & kLsrOverrun) != 0, c.fifo_bits != 0xC0);
    SetReg(kUartFcr, 0x00);
    EXPECT_EQ(Reg(kUartIir), kIirNoInterrupt);
    CloseLines();
    close(peer_);
    peer_ = -1;
  }
}

// The 16550A's FIFO reports received data at its trigger level, and below
// it after about four character times without a read.
TEST_F(UartModelTest, FifoTriggerLevelsAndCharacterTimeout) {
  for (uint8_t fcr : {0x01, 0x41, 0x81, 0xC1}) {
    Start(",uart=16550a");
    size_t trigger = fcr == 0x01 ? 1 : fcr == 0x41 ? 4 : fcr == 0x81 ? 8 : 14;
    SCOPED_TRACE(trigger);
    SetReg(kUartFcr, fcr);
    SetReg(kUartMcr, kMcrLoopBit | kMcrOut2Bit);
    SetReg(kUartIer, kIerReceived);
    for (size_t i = 1; i < trigger; ++i) SetReg(kUartData, static_cast<uint8_t>(i));
    EXPECT_EQ(Reg(kUartIir) & kIirCauseMask, kIirNoInterrupt);
    SetReg(kUartData, 0x55);
    EXPECT_EQ(Reg(kUartIir), 0xC0 | kIirReceived);
    // Below the level again, the time-out comes after a few character
    // times with no read.
    for (size_t i = 1; i < trigger; ++i) Reg(kUartData);
    if (trigger > 1) {
      EXPECT_EQ(Reg(kUartIir) & kIirCauseMask, kIirNoInterrupt);
      WaitMs(2);  // 4 characters at 38400 are about 1 ms
      EXPECT_EQ(Reg(kUartIir), 0xC0 | kIirTimeout);
    }
    EXPECT_EQ(Reg(kUartData), 0x55);
    EXPECT_EQ(Reg(kUartIir) & kIirCauseMask, kIirNoInterrupt);
    CloseLines();
    close(peer_);
    peer_ = -1;
  }
}

// The character time-out counts four character times from the last byte
// in or out of the FIFO, for a byte from an unpaced line too, not from
// whenever the UART was last served.
TEST_F(UartModelTest, TheCharacterTimeoutComesFourCharactersAfterTheLastByte) {
  Start(",uart=16550a");
  SetReg(kUartFcr, 0xC1);  // trigger 14: one byte raises nothing at once
  SetReg(kUartIer, kIerReceived);
  WaitMs(50);  // the PC has run a while
  WriteAll(peer_, "a");
  for (int i = 0; i < 20000 && !(Reg(kUartLsr) & kLsrDataReady); ++i) usleep(50);
  ASSERT_NE(Reg(kUartLsr) & kLsrDataReady, 0);
  EXPECT_EQ(Reg(kUartIir) & kIirCauseMask, kIirNoInterrupt);
  WaitMs(2);  // 4 characters at 38400 are about 1 ms
  EXPECT_EQ(Reg(kUartIir), 0xC0 | kIirTimeout);
}

// Not before four character times, of the frame the line control sets,
// and by then: just short of it nothing, just past it the time-out.
TEST_F(UartModelTest, TheCharacterTimeoutWaitsFourCharacterTimesOfTheFrame) {
  struct Case {
    uint16_t divisor;
    uint8_t lcr;
    double char_us;
  } cases[] = {
      {96, 0x03, 10 / 1200.0 * 1e6},   // 1200 8N1
      {96, 0x1E, 11 / 1200.0 * 1e6},   // 1200 7E2
      {12, 0x00, 7 / 9600.0 * 1e6},    // 9600 5N1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcr);
    Start(",uart=16550a");
    SetReg(kUartLcr, kLcrDlab);
    SetReg(0, static_cast<uint8_t>(c.divisor));
    SetReg(1, static_cast<uint8_t>(c.divisor >> 8));
    SetReg(kUartLcr, c.lcr);
    SetReg(kUartFcr, 0xC1);  // trigger 14: one byte raises nothing at once
    SetReg(kUartMcr, kMcrLoopBit | kMcrOut2Bit);
    SetReg(kUartIer, kIerReceived);
    SetReg(kUartData, 'a');
    ASSERT_TRUE(Until([] { return (Reg(kUartLsr) & kLsrDataReady) != 0; }));
    const int64_t received_us = PcMicros();
    WaitUntil(received_us + static_cast<int64_t>(4 * c.char_us) - 200);
    EXPECT_EQ(Reg(kUartIir) & kIirCauseMask, kIirNoInterrupt);
    WaitUntil(received_us + static_cast<int64_t>(4 * c.char_us) + 200);
    EXPECT_EQ(Reg(kUartIir), 0xC0 | kIirTimeout);
    CloseLines();
    close(peer_);
    peer_ = -1;
  }
}

// The 16550D programs FCR bits 1 to 7 only while bit 0 is set: a write
// with bit 0 clear turns the FIFO off and does nothing else.
TEST_F(UartModelTest, FcrWritesWithBitZeroClearClearNothing) {
  for (uint8_t fcr : {0x02, 0x04, 0x06, 0xC6}) {
    SCOPED_TRACE(int{fcr});
    Start(",uart=16550a");
    SetReg(kUartMcr, kMcrLoopBit);
    SetReg(kUartData, 'w');
    SetReg(kUartFcr, fcr);
    EXPECT_NE(Reg(kUartLsr) & kLsrDataReady, 0);
    EXPECT_EQ(Reg(kUartData), 'w');
    EXPECT_EQ(Reg(kUartIir), kIirNoInterrupt);  // the FIFO stays off
    CloseLines();
    close(peer_);
    peer_ = -1;
  }
}

TEST_F(UartModelTest, WithoutPaceDataGoesBothWaysAndNothingIsOverrun) {
  Start(",uart=16550a");
  SetReg(kUartFcr, 0xC1);
  for (char c : std::string("to the caller")) {
    while (!(Reg(kUartLsr) & kLsrThrEmpty)) {
    }
    SetReg(kUartData, static_cast<uint8_t>(c));
  }
  std::string got;
  Until([&] { return (got += ReadFor(peer_, 2)).size() >= 13; });
  EXPECT_EQ(got, "to the caller");
  WriteAll(peer_, "twenty bytes, no fewer");
  ASSERT_TRUE(Until([&] { return (Reg(kUartLsr) & kLsrDataReady) != 0; }));
  std::string heard;
  while (Reg(kUartLsr) & kLsrDataReady) heard.push_back(static_cast<char>(Reg(kUartData)));
  EXPECT_EQ(heard, "twenty bytes, no fewer");
  EXPECT_EQ(Reg(kUartLsr) & kLsrOverrun, 0);  // without pace, no byte is lost
}

// A receive handler as a program writes one: it empties the FIFO in one
// pass. What it took, and how much each pass took.
struct HandlerPasses {
  std::string taken;
  std::vector<size_t> sizes;
};
HandlerPasses passes;

void EmptyTheFifo(Registers&) {
  size_t before = passes.taken.size();
  while (Reg(kUartLsr) & kLsrDataReady) passes.taken.push_back(static_cast<char>(Reg(kUartData)));
  passes.sizes.push_back(passes.taken.size() - before);
  Out8(kPicMasterCommand, kPicEoi);
}

// Without pace the line is as fast as the program reads, but a handler's
// pass still ends while the caller has more for it: the program runs
// between interrupts (a flood on a port without flow control once kept it
// in its handler until the caller paused).
TEST_F(UartModelTest, WithoutPaceAHandlerThatEmptiesTheFifoReturns) {
  Start(",uart=16550a");
  SetReg(kUartFcr, 0xC1);
  SetReg(kUartMcr, kMcrDtrBit | kMcrOut2Bit);  // RTS low: the caller's bytes wait on the line
  std::string sent(40000, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 251);
  WriteAll(peer_, sent);
  SetReg(kUartMcr, kMcrDtrBit | kMcrRtsBit | kMcrOut2Bit);
  // The line takes what the socket holds when it looks: most of it, and
  // far more than one pass of a handler needs.
  for (int i = 0; i < 20000 && LineForCom(1)->Available() < 16384; ++i) usleep(100);
  size_t ready = LineForCom(1)->Available();
  ASSERT_GE(ready, 16384u);
  passes = {};
  SetIntVec(0x0C, EmptyTheFifo);
  Out8(kPicMasterMask, 0xE8);  // IRQ 4 open
  SetReg(kUartIer, kIerReceived);
  ASSERT_FALSE(passes.sizes.empty());  // taken at once, after the write
  EXPECT_LT(passes.sizes[0], ready);
  Until([&] { return passes.taken.size() >= sent.size(); });
  EXPECT_TRUE(passes.taken == sent) << passes.taken.size() << " of " << sent.size();
  EXPECT_EQ(Reg(kUartLsr) & kLsrOverrun, 0);
  SetIntVec(0x0C, nullptr);
}

TEST_F(UartModelTest, WithPaceAnUnreadByteIsOverrun) {
  Start(",uart=16450,pace");
  Reg(kUartLcr);  // the program has started to use the UART
  WriteAll(peer_, "abc");
  for (int i = 0; i < 2000 && LineForCom(1)->Available() < 3; ++i) usleep(100);
  // Three characters at 38400 take under a millisecond; the program reads
  // nothing meanwhile.
  WaitMs(5);
  EXPECT_EQ(Reg(kUartLsr) & (kLsrOverrun | kLsrDataReady), kLsrOverrun | kLsrDataReady);
  // Without a FIFO each new byte took RBR's place.
  EXPECT_EQ(Reg(kUartData), 'c');
  EXPECT_EQ(Reg(kUartLsr) & (kLsrDataReady | kLsrOverrun), 0);
}

// When the program makes no contact for a while (here: the test thread
// sleeps, as a host may leave the process unscheduled), the PC does not run:
// bytes owed for that time wait for room instead of overrunning.
TEST_F(UartModelTest, WithPaceBytesOwedWhileThePcDidNotRunAreNotLost) {
  Start(",uart=16450,pace", "at", /*instant=*/false);
  Reg(kUartLcr);
  WriteAll(peer_, "abcdef");
  for (int i = 0; i < 2000 && LineForCom(1)->Available() < 6; ++i) usleep(100);
  Reg(kUartLcr);  // the line's news is served: the first byte is on its way
  usleep(50000);  // six characters at 38400 take 1.6 ms
  // Then a program that polls as fast as it can reads every byte.
  std::string heard;
  bool overrun = false;
  for (int64_t end = PcMicros() + 2'000'000; heard.size() < 6 && PcMicros() < end;) {
    uint8_t lsr = Reg(kUartLsr);
    overrun |= (lsr & kLsrOverrun) != 0;
    if (lsr & kLsrDataReady) heard.push_back(static_cast<char>(Reg(kUartData)));
  }
  EXPECT_EQ(heard, "abcdef");
  EXPECT_FALSE(overrun);
}

// A program that looks at the UART every 120 us while bytes come every
// 87 us (115200 baud): between two of its contacts the PC does not run, so
// a serving that finds two bytes owed cannot give both to a one-byte RBR;
// the second waits for room instead of overrunning a byte the program
// never had the chance to read. Every kind without a usable FIFO.
TEST_F(UartModelTest, WithPaceAOneByteReceiverLosesNothingBetweenContacts) {
  for (const char* kind : {",uart=8250b", ",uart=16450", ",uart=16550", ",uart=16550a"}) {
    SCOPED_TRACE(kind);
    Start(std::string(kind) + ",pace", "at", /*instant=*/false);
    SetReg(kUartLcr, kLcrDlab | 0x03);
    SetReg(kUartData, 1);  // divisor 1: 115200
    SetReg(kUartIer, 0);
    SetReg(kUartLcr, 0x03);
    std::string sent(3000, '\0');
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 251);
    WriteAll(peer_, sent);
    std::string heard;
    bool overrun = false;
    auto next = std::chrono::steady_clock::now();
    for (int idle = 0; heard.size() < sent.size() && idle < 20000; ++idle) {
      next += std::chrono::microseconds(120);
      while (std::chrono::steady_clock::now() < next) {
      }
      WaitUntil(PcMicros());  // one contact that serves the devices
      uint8_t lsr = Reg(kUartLsr);
      overrun |= (lsr & kLsrOverrun) != 0;
      if (lsr & kLsrDataReady) {
        heard.push_back(static_cast<char>(Reg(kUartData)));
        idle = 0;
      }
    }
    EXPECT_FALSE(overrun);
    EXPECT_EQ(heard.size(), sent.size());
    EXPECT_TRUE(heard == sent);
    CloseLines();
    close(peer_);
    peer_ = -1;
  }
}

// A telnet caller's BREAK arrives as a UART receives a break: a NUL with
// LSR's break bit, which raises the line status interrupt and is told by
// one LSR read; the bytes around it come clean.
TEST_F(UartModelTest, ATelnetBreakIsReceivedAsABreak) {
  for (const char* kind : {",uart=16450", ",uart=16550a"}) {
    SCOPED_TRACE(kind);
    Start(std::string(",telnet") + kind);
    SetReg(kUartIer, kIerLineStatus);
    Reg(kUartLsr);
    WriteAll(peer_, "a\xff\xf3" "b");
    struct Seen {
      uint8_t byte, errors;
      bool line_status_cause;
    };
    std::vector<Seen> seen;
    Until([&] {
      bool cause = (Reg(kUartIir) & kIirCauseMask) == kIirLineStatus;
      uint8_t lsr = Reg(kUartLsr);
      if (lsr & kLsrDataReady) seen.push_back({Reg(kUartData), static_cast<uint8_t>(lsr & 0x1E), cause});
      return seen.size() >= 3;
    });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].byte, 'a');
    EXPECT_EQ(seen[0].errors, 0);
    EXPECT_EQ(seen[1].byte, 0);
    EXPECT_EQ(seen[1].errors, kLsrBreak);
    EXPECT_TRUE(seen[1].line_status_cause);
    EXPECT_EQ(seen[2].byte, 'b');
    EXPECT_EQ(seen[2].errors, 0);
    EXPECT_FALSE(seen[2].line_status_cause);
    CloseLines();
    close(peer_);
    peer_ = -1;
  }
}

// A serial device's driver marks received errors in its data, and doubles
// a received 377 for that: the UART gets each byte once, with no error.
TEST_F(UartModelTest, ATtysMarkedDataArrivesAsSent) {
  int master, slave;
  char path[256];
  ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
  for (int i = 2; i <= 8; ++i) unsetenv(("VPC_COM" + std::to_string(i)).c_str());
  setenv("VPC_COM1", (std::string("tty:") + path).c_str(), 1);
  Boot();
  const std::string sent("a\xff\xff" "b\0\xff", 6);
  WriteAll(master, sent);
  std::string heard;
  uint8_t errors = 0;
  Until([&] {
    uint8_t lsr = Reg(kUartLsr);
    errors |= lsr & 0x1E;
    if (lsr & kLsrDataReady) heard.push_back(static_cast<char>(Reg(kUartData)));
    return heard.size() >= sent.size();
  });
  EXPECT_EQ(heard, sent);
  EXPECT_EQ(errors, 0);
  CloseLines();
  close(master);
  close(slave);
}

TEST_F(UartModelTest, TheCallerHangingUpDropsDcdWithItsDelta) {
  Start("");
  Reg(kUartMsr);
  SetReg(kUartIer, kIerModemStatus);
  close(peer_);
  peer_ = -1;
  ASSERT_TRUE(Until([&] { return (Reg(kUartIir) & kIirCauseMask) == kIirModemStatus; }));
  uint8_t msr = Reg(kUartMsr);
  EXPECT_EQ(msr & kMsrDcdBit, 0);
  EXPECT_NE(msr & kMsrDeltaDcd, 0);
  EXPECT_EQ(Reg(kUartMsr) & 0x0F, 0);  // the delta is cleared by the read
}

// What the interrupt service saw, as a program's handler keeps it: the
// bytes it took and the modem status it read.
struct ServiceSeen {
  std::string taken;
  uint8_t msr = 0;
  int runs = 0;
};
ServiceSeen service;

void ServeEveryCause(Registers&) {
  ++service.runs;
  for (uint8_t iir; !((iir = Reg(kUartIir)) & kIirNoInterrupt);) {
    uint8_t cause = iir & kIirCauseMask;
    if (cause == kIirModemStatus) service.msr = Reg(kUartMsr);
    if (cause == kIirLineStatus) Reg(kUartLsr);
    if (cause == kIirReceived || cause == kIirTimeout)
      while (Reg(kUartLsr) & kLsrDataReady) service.taken.push_back(static_cast<char>(Reg(kUartData)));
  }
  Out8(kPicMasterCommand, kPicEoi);
}

// A wait that an event from the line ends returns only after the interrupt
// that the event raised has been taken, as a CPU takes it before its next
// instruction: a program that then looks at what its handler keeps (a ring
// count, a modem status shadow) sees the byte or the hang-up, instead of
// sleeping through its next wait with the news unread. A byte below the
// FIFO's trigger level raises its interrupt at the character time-out,
// without news from the line: that interrupt ends the program's next wait.
TEST_F(UartModelTest, AWaitEndedByAnEventReturnsAfterTheInterruptItRaised) {
  struct Case {
    const char* what;
    bool hang_up;
    uint8_t fcr;
    int waits;  // the waits it may take to see the news
  };
  const Case cases[] = {{"the caller types a key", false, 0x00, 1},
                        {"the caller hangs up", true, 0x00, 1},
                        {"a key below the FIFO's trigger", false, 0xC1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(",uart=16550a", "at", /*instant=*/false);
    service = {};
    SetIntVec(0x0C, ServeEveryCause);
    Out8(kPicMasterMask, 0xE8);  // IRQ 4 open
    SetReg(kUartFcr, c.fcr);
    Reg(kUartMsr);
    SetReg(kUartIer, kIerReceived | kIerModemStatus);
    WaitMs(5);  // whatever start-up brought is served
    service = {};
    // The caller acts once the program is in its wait.
    std::thread caller([&] {
      usleep(100000);
      if (c.hang_up) {
        shutdown(peer_, SHUT_RDWR);
      } else {
        WriteAll(peer_, "k");
      }
    });
    bool woke = true;
    int waits = 0;
    while (woke && service.runs == 0 && waits < 3) {
      woke = WaitUntil(PcMicros() + 3'000'000, true);
      ++waits;
    }
    caller.join();
    EXPECT_TRUE(woke);
    EXPECT_LE(waits, c.waits);
    EXPECT_EQ(service.runs, 1);
    if (c.hang_up) {
      EXPECT_EQ(service.msr & (kMsrDcdBit | kMsrDeltaDcd), kMsrDeltaDcd);
    } else {
      EXPECT_EQ(service.taken, "k");
    }
    SetIntVec(0x0C, nullptr);
    CloseLines();
    close(peer_);
    peer_ = -1;
  }
}

// A program that sends without watching CTS, to a caller who reads only
// later: what the line could not take when it was sent goes on by itself
// once the line drains, while the program only waits, and CTS comes back.
TEST_F(UartModelTest, OutputHeldBackByAFullLineGoesOnWhenItDrains) {
  Start(",uart=16450");
  // Small socket buffers: the line's own queue fills, as over a slow link.
  int small = 4096;
  setsockopt(line_fd_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string sent(100 * 1024, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 251);
  for (char c : sent) SetReg(kUartData, static_cast<uint8_t>(c));
  EXPECT_EQ(Reg(kUartMsr) & kMsrCtsBit, 0);  // the modem's buffer is past its high mark
  std::string got;
  for (int idle = 0; idle < 400 && got.size() < sent.size();) {
    WaitMs(5);
    std::string piece = ReadFor(peer_, 5);
    idle = piece.empty() ? idle + 1 : 0;
    got += piece;
  }
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
  EXPECT_NE(Reg(kUartMsr) & kMsrCtsBit, 0);
}

TEST_F(UartModelTest, RtsLowHoldsTheCallersBytesOnTheLine) {
  Start(",uart=16450");
  SetReg(kUartMcr, kMcrDtrBit | kMcrOut2Bit);
  WriteAll(peer_, "held");
  for (int i = 0; i < 20; ++i) {
    GiveTimeSlice();
    usleep(500);
  }
  EXPECT_EQ(Reg(kUartLsr) & kLsrDataReady, 0);
  SetReg(kUartMcr, kMcrDtrBit | kMcrRtsBit | kMcrOut2Bit);
  std::string heard;
  Until([&] {
    if (Reg(kUartLsr) & kLsrDataReady) heard.push_back(static_cast<char>(Reg(kUartData)));
    return heard.size() == 4;
  });
  EXPECT_EQ(heard, "held");
}

TEST_F(UartModelTest, DroppingDtrHangsUpUnlessTheLineSaysOtherwise) {
  for (bool hang_up : {true, false}) {
    SCOPED_TRACE(hang_up);
    Start(hang_up ? "" : ",hangup-on-dtr=off");
    SetReg(kUartMcr, kMcrRtsBit | kMcrOut2Bit);
    if (hang_up) {
      EXPECT_TRUE(Until([&] { return (Reg(kUartMsr) & kMsrDcdBit) == 0; }));
      EXPECT_EQ(ReadFor(peer_, 2000), "");  // the caller's end is closed
    } else {
      for (int i = 0; i < 50; ++i) GiveTimeSlice();
      EXPECT_NE(Reg(kUartMsr) & kMsrDcdBit, 0);
      WriteAll(peer_, "x");  // and the call goes on
      EXPECT_TRUE(Until([&] { return (Reg(kUartLsr) & kLsrDataReady) != 0; }));
    }
    CloseLines();
    close(peer_);
    peer_ = -1;
  }
}

}  // namespace
}  // namespace pc
