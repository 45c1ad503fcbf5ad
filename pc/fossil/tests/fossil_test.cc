#include "pc/fossil/fossil.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "pc/clock/clock.h"
#include "pc/cpu/cpu.h"
#include "pc/line/line.h"
#include "pc/line/tests/peer.h"
#include "pc/mem/mem.h"
#include "pc/rt/rt.h"

namespace pc {
namespace {

using test::ReadFor;
using test::WriteAll;

Registers Call(uint8_t ah, uint8_t al = 0, uint16_t dx = 0) {
  Registers regs;
  regs.ah = ah;
  regs.al = al;
  regs.dx = dx;
  Intr(0x14, regs);
  return regs;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// COM1 on a socket pair; the test is the caller on the other end.
class FossilTest : public ::testing::Test {
 protected:
  void SetUp() override { Wire(""); }
  void TearDown() override {
    CloseLines();
    unsetenv("VPC_COM1");
    unsetenv("VPC_FOSSIL");
    close(peer_);
    close(line_end_);
  }
  void Wire(const std::string& options, const char* fossil = "on") {
    if (peer_ >= 0) {
      CloseLines();
      close(peer_);
      close(line_end_);
    }
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    peer_ = pair[0];
    line_end_ = pair[1];
    for (int i = 2; i <= 8; ++i) unsetenv(("VPC_COM" + std::to_string(i)).c_str());
    setenv("VPC_COM1", ("fd:" + std::to_string(pair[1]) + options).c_str(), 1);
    setenv("VPC_FOSSIL", fossil, 1);
    ClockStartup();
    MemStartup();
    CpuStartup();
    RtStartup();
    LineStartup();
    FossilStartup();
  }
  // Receives with function 02h until `n` bytes came or a call failed.
  std::string Receive(size_t n) {
    std::string got;
    while (got.size() < n) {
      Registers r = Call(0x02);
      if (r.ah == kFossilReceiveFailed) break;
      got.push_back(static_cast<char>(r.al));
    }
    return got;
  }
  int peer_ = -1;
  int line_end_ = -1;
};

TEST_F(FossilTest, InitialiseAnswersOnlyForAPortWithALine) {
  Registers r;
  r.ah = 0x04;
  r.bx = 0;
  Intr(0x14, r);
  EXPECT_EQ(r.ax, kFossilSignature);
  EXPECT_EQ(r.bl, 0x1B);
  EXPECT_EQ(r.bh, 5);
  Registers other = Call(0x04, 0x55, 1);  // COM2 has no line
  EXPECT_EQ(other.ax, 0x0455);
  Wire("", "off");
  EXPECT_EQ(Call(0x04, 0x55, 0).ax, 0x0455);
}

// A program that opens a port with no line is told once which setting
// wires it: the driver's own answer (no signature) says only that it failed.
TEST_F(FossilTest, OpeningAPortWithNoLineSaysOnceWhichSettingToSet) {
  testing::internal::CaptureStderr();
  Call(0x04, 0, 1);
  Call(0x1C, 0, 1);
  Call(0x04, 0, 1);
  Call(0x03, 0, 2);  // not an open: nothing said
  Call(0x1C, 0, 3);
  Call(0x04, 0, 0);  // COM1 has its line
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "COM2 has no line: set VPC_COM2\nCOM4 has no line: set VPC_COM4\n");
}

TEST_F(FossilTest, FunctionsAnswerAsTheInterfaceDefines) {
  Call(0x04);
  struct Case {
    const char* what;
    std::function<void()> act;
    uint8_t ah, al;
    uint16_t expect_ax;
  } cases[] = {
      {"idle status: room, empty, carrier", [] {}, 0x03, 0, 0x6088},
      {"set 2400 8N1 answers the status", [] {}, 0x00, 0xA3, 0x6088},
      {"nothing to peek", [] {}, 0x0C, 0, 0xFFFF},
      {"a byte waiting",
       [&] {
         WriteAll(peer_, "xy");
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
       },
       0x03, 0, 0x6188},
      {"peek does not take", [] {}, 0x0C, 0, 'x'},
      {"receive takes", [] {}, 0x02, 0, 'x'},
      {"discard input", [] {}, 0x0A, 0, 0x0A00},
      {"then nothing waits", [] {}, 0x0C, 0, 0xFFFF},
      {"send without waiting is taken", [] {}, 0x0B, 'A', 1},
      {"output not yet empty", [] {}, 0x03, 0, 0x2088},
      {"discard output", [] {}, 0x09, 0, 0x0900},
      {"then empty again", [] {}, 0x03, 0, 0x6088},
  };
  for (const Case& c : cases) {
    c.act();
    EXPECT_EQ(Call(c.ah, c.al).ax, c.expect_ax) << c.what;
  }
  EXPECT_EQ(LineForCom(1)->Format().baud, 2400u);
  // Nothing of the discarded output went out.
  Call(0x01, 'B');
  Call(0x08);
  EXPECT_EQ(ReadFor(peer_, 200), "B");
}

TEST_F(FossilTest, InformationBlockGoesToPcMemory) {
  Call(0x00, 0x23);  // 38400 8N1
  Call(0x01, 'z');
  uint16_t segment = DosAllocate(2);
  for (int i = 0; i < 32; ++i) WriteMem8(segment, static_cast<uint16_t>(i), 0xFF);
  Registers r;
  r.ah = 0x1B;
  r.cx = 21;
  r.es = segment;
  r.di = 0;
  Intr(0x14, r);
  EXPECT_EQ(r.ax, 19);
  EXPECT_EQ(ReadMem16(segment, 0x00), 19);
  EXPECT_EQ(ReadMem8(segment, 0x02), 5);
  EXPECT_EQ(ReadMem16(segment, 0x08), kFossilBufferSize);
  EXPECT_EQ(ReadMem16(segment, 0x0A), kFossilBufferSize);
  EXPECT_EQ(ReadMem16(segment, 0x0C), kFossilBufferSize);
  EXPECT_EQ(ReadMem16(segment, 0x0E), kFossilBufferSize - 1);  // 'z' still waits
  EXPECT_EQ(ReadMem8(segment, 0x10), 80);
  EXPECT_EQ(ReadMem8(segment, 0x11), 25);
  EXPECT_EQ(ReadMem8(segment, 0x12) >> 5, 1);  // 38400
  EXPECT_EQ(ReadMem8(segment, 0x13), 0xFF);   // nothing past the block
  uint32_t name = ReadMem32(segment, 0x04);
  std::string text;
  for (uint16_t i = 0; char c = static_cast<char>(ReadMem8(name >> 16, (name & 0xFFFF) + i)); ++i)
    text.push_back(c);
  EXPECT_EQ(text, "vpc FOSSIL driver");
  // A short buffer gets only what fits.
  r.ah = 0x1B;
  r.cx = 4;
  Intr(0x14, r);
  EXPECT_EQ(r.ax, 4);
}

// Function 00h: the speed each code names, with the frame beside it.
TEST_F(FossilTest, TheParameterByteSetsSpeedAndFrame) {
  Call(0x04);
  struct Case {
    uint8_t parameters;
    uint32_t baud;
    char parity;
    uint8_t stop_bits, data_bits;
  } cases[] = {
      {0x03, 19200, 'N', 1, 8}, {0x3B, 38400, 'E', 1, 8}, {0x43, 300, 'N', 1, 8}, {0x6E, 600, 'O', 2, 7},
      {0x8B, 1200, 'O', 1, 8},  {0xA3, 2400, 'N', 1, 8},  {0xD5, 4800, 'N', 2, 6}, {0xF8, 9600, 'E', 1, 5},
  };
  for (const Case& c : cases) {
    Call(0x00, c.parameters);
    LineFormat format = LineForCom(1)->Format();
    EXPECT_EQ(format.baud, c.baud) << std::hex << int(c.parameters);
    EXPECT_EQ(format.parity, c.parity) << std::hex << int(c.parameters);
    EXPECT_EQ(format.stop_bits, c.stop_bits) << std::hex << int(c.parameters);
    EXPECT_EQ(format.data_bits, c.data_bits) << std::hex << int(c.parameters);
  }
}

TEST_F(FossilTest, BlocksOfBothWaysGoThrough) {
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 256);
  std::string caller_got;
  std::thread reader([&] { caller_got = ReadFor(peer_, 10000, data.size()); });
  for (unsigned char c : data) {
    Registers r = Call(0x01, c);
    ASSERT_EQ(r.ah & kFossilTimedOut, 0);
    ASSERT_TRUE(r.al & kFossilCarrier);
  }
  // The last bytes wait for more until the program's next wait.
  Call(0x08);
  reader.join();
  EXPECT_TRUE(caller_got == data);
  std::thread writer([&] { WriteAll(peer_, data); });
  Call(0x0F, kFlowRtsCts);
  std::string got = Receive(data.size());
  writer.join();
  EXPECT_TRUE(got == data);
}

// Either flow control holds the caller back while the program is busy
// (software flow by XOFF at the mark and the line's own stop), so nothing
// is lost; without any the driver overruns.
TEST_F(FossilTest, FlowControlLosesNothingAndNoFlowOverruns) {
  const std::string flood(400000, 'f');
  for (uint8_t flow : {kFlowRtsCts, kFlowSendXoff, uint8_t{0}}) {
    Wire("");
    Call(0x04);
    Call(0x0F, flow);
    std::thread writer([&] { WriteAll(peer_, flood); shutdown(peer_, SHUT_WR); });
    // The program is busy elsewhere while the caller sends.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bool overrun = false;
    size_t got = 0;
    for (;;) {
      Registers status = Call(0x03);
      overrun |= (status.ah & kFossilInputOverrun) != 0;
      if (!(status.ah & kFossilInputReady)) {
        if (!(status.al & kFossilCarrier)) break;
        GiveTimeSlice();
        continue;
      }
      Registers r = Call(0x02);
      ASSERT_EQ(r.ax, 'f');
      ++got;
    }
    writer.join();
    // An overrun is told once, by the status call after it.
    EXPECT_EQ(Call(0x03).ah & kFossilInputOverrun, 0) << int{flow};
    if (flow) {
      EXPECT_FALSE(overrun) << int{flow};
      EXPECT_EQ(got, flood.size()) << int{flow};
    } else {
      EXPECT_TRUE(overrun);
      EXPECT_LT(got, flood.size());
    }
  }
}

// The program's flow bytes for its input reach the caller whatever the
// line holds: XOFF once the buffer passes its mark, XON once the program has
// read it down, even when the program has filled the line's output in
// between (the XON then waits in the driver until the line takes it).
TEST_F(FossilTest, FlowBytesForInputAreNeverLost) {
  for (bool fill_output : {false, true}) {
    Wire("");
    Call(0x04);
    Call(0x0F, kFlowSendXoff);
    WriteAll(peer_, std::string(7000, 'u'));
    for (int i = 0; i < 100 && !(Call(0x03).ah & kFossilInputReady); ++i) GiveTimeSlice();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Call(0x03);
    size_t queued = 0;
    if (fill_output)
      while (Call(0x0B, 'o').ax == 1) ++queued;
    EXPECT_EQ(Receive(7000), std::string(7000, 'u'));
    std::atomic<bool> done{false};
    std::string got;
    std::thread reader([&] {
      got = ReadFor(peer_, 3000, queued + 2);
      done = true;
    });
    while (!done.load()) {
      Call(0x03);
      GiveTimeSlice();
    }
    reader.join();
    std::string flow;
    for (char c : got)
      if (c == '\x11' || c == '\x13') flow.push_back(c);
    EXPECT_EQ(flow, "\x13\x11") << "output queued: " << queued;
    EXPECT_EQ(got.size(), queued + 2);
  }
}

// A program that turns its input flow off while the caller is stopped lets
// the caller go on.
TEST_F(FossilTest, EndingInputFlowReleasesAStoppedCaller) {
  Call(0x04);
  Call(0x0F, kFlowSendXoff);
  WriteAll(peer_, std::string(7000, 'u'));
  std::string got;
  for (int i = 0; i < 100 && got.empty(); ++i) {
    Call(0x03);
    got = ReadFor(peer_, 10);
  }
  EXPECT_EQ(got, "\x13");
  Call(0x0F, 0);
  EXPECT_EQ(ReadFor(peer_, 1000, 1), "\x11");
}

// At instant speed the PC's clock jumps at every wait, but the line drains
// in real time: a send that waits for room and the wait for output to
// drain last as long as the caller keeps reading.
TEST_F(FossilTest, WaitsOnTheLineLastWhileItMovesAtInstantSpeed) {
  setenv("VPC_SPEED", "instant", 1);
  Wire("");
  unsetenv("VPC_SPEED");
  Call(0x04);
  std::string data(600000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  std::string got;
  std::thread reader([&] {
    // A slow caller: 4 KiB every 2 ms.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < data.size() && std::chrono::steady_clock::now() < deadline) {
      got += ReadFor(peer_, 100, std::min(got.size() + 4096, data.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  int timed_out = 0;
  for (unsigned char c : data) timed_out += (Call(0x01, c).ah & kFossilTimedOut) != 0;
  Call(0x08);
  uint8_t after_drain = Call(0x03).ah;
  reader.join();
  EXPECT_EQ(timed_out, 0);
  EXPECT_TRUE(after_drain & kFossilOutputEmpty);
  EXPECT_TRUE(got == data) << got.size() << " of " << data.size();
}

// Discarding output takes back what the line still holds for the caller
// too; only what the host has taken already can still arrive.
TEST_F(FossilTest, DiscardingOutputTakesItBackFromTheLine) {
  for (const char* options : {"", ",telnet"}) {
    Wire(options);
    Call(0x04);
    ReadFor(peer_, 200);  // a telnet line's own offers
    int flags = fcntl(line_end_, F_GETFL);
    fcntl(line_end_, F_SETFL, flags | O_NONBLOCK);
    size_t prefill = 0;
    char junk[4096] = {};
    for (ssize_t n; (n = write(line_end_, junk, sizeof junk)) > 0;) prefill += static_cast<size_t>(n);
    fcntl(line_end_, F_SETFL, flags);
    size_t queued = 0;
    while (queued < 60000 && Call(0x0B, static_cast<uint8_t>(queued % 2 ? 0xFF : 'd')).ax == 1) {
      ++queued;
      if (queued % 4096 == 0) GiveTimeSlice();
    }
    Call(0x09);
    EXPECT_TRUE(Call(0x03).ah & kFossilOutputEmpty) << options;
    Call(0x01, 'B');
    Call(0x01, '\xFF');
    std::string got;
    std::atomic<bool> done{false};
    std::thread reader([&] {
      got = ReadFor(peer_, 1500);
      done = true;
    });
    while (!done.load()) {
      Call(0x03);
      GiveTimeSlice();
    }
    reader.join();
    ASSERT_GE(got.size(), prefill) << options;
    got.erase(0, prefill);
    // The telnet stream stays whole: an escaped 255 is never cut in two.
    std::string expected = *options ? "B\xFF\xFF" : "B\xFF";
    EXPECT_TRUE(got == expected) << options << ": " << got.size() << " bytes";
  }
}

// Functions up to the highest that 04h claims answer as a revision 5 driver
// without the keyboard, screen, watchdog, timer-chain and reboot services
// does: no key, no Ctrl-C seen, no tick function added.
TEST_F(FossilTest, ServicesNotOfferedAnswerAsMissing) {
  Call(0x04);
  const struct {
    uint8_t ah;
    uint16_t ax;
  } cases[] = {{0x0D, 0xFFFF}, {0x0E, 0xFFFF}, {0x10, 0x0000}, {0x16, 0xFFFF}};
  for (const auto& c : cases) EXPECT_EQ(Call(c.ah, 0x5A).ax, c.ax) << int{c.ah};
  // The others have no results; they leave the port as it was.
  for (uint8_t ah : {0x11, 0x12, 0x13, 0x14, 0x15, 0x17}) Call(ah, 1);
  EXPECT_EQ(Call(0x03).ax, 0x6088);
  EXPECT_EQ(ReadFor(peer_, 100), "");
}

// A telnet caller's BREAK shows in the status, once, as the BIOS's line
// status has it (AH bit 4), with the NUL a UART receives for it in its
// place among the data.
TEST_F(FossilTest, ATelnetBreakShowsInTheStatusOnce) {
  Wire(",telnet");
  Call(0x04);
  WriteAll(peer_, "a\xff\xf3" "b");
  for (int i = 0; i < 2000 && LineForCom(1)->Available() < 3; ++i) usleep(200);
  EXPECT_EQ(Call(0x03).ah & (kFossilBreak | kFossilParityError | kFossilFramingError), kFossilBreak);
  EXPECT_EQ(Call(0x03).ah & kFossilBreak, 0);
  EXPECT_EQ(Receive(3), std::string("a\0b", 3));
}

TEST_F(FossilTest, BlockingCallsSleepAndEndWithTheCarrier) {
  Call(0x04);
  // Receive with nothing coming: the driver sleeps until the caller hangs up.
  std::thread hang_up([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    shutdown(peer_, SHUT_RDWR);
  });
  double cpu_before = CpuSeconds();
  auto start = std::chrono::steady_clock::now();
  Registers r = Call(0x02);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double cpu = CpuSeconds() - cpu_before;
  hang_up.join();
  EXPECT_EQ(r.ah, kFossilReceiveFailed);
  EXPECT_GE(seconds, 0.6);
  EXPECT_LT(seconds, 3.0);
  EXPECT_LT(cpu, 0.05 * seconds) << "waiting must sleep";
  EXPECT_EQ(Call(0x03).al & kFossilCarrier, 0);
}

TEST_F(FossilTest, SendingToACallerWhoStopsReadingSleepsUntilTheHangUp) {
  Call(0x04);
  std::thread hang_up([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    shutdown(peer_, SHUT_RDWR);
  });
  double cpu_before = CpuSeconds();
  auto start = std::chrono::steady_clock::now();
  Registers r;
  size_t sent = 0;
  do {
    r = Call(0x01, 'o');
    ++sent;
  } while (r.al & kFossilCarrier);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double cpu = CpuSeconds() - cpu_before;
  hang_up.join();
  EXPECT_GT(sent, 8192u);
  EXPECT_LT(seconds, 3.0);
  EXPECT_LT(cpu, 0.3) << "a held output must not spin";
}

// Output the line could not take when it was flushed (the caller sent XOFF,
// or the line was full) goes out once the line can take it, while the
// program only waits for input: a door's last screen must not stay in the
// driver until it sends again.
TEST_F(FossilTest, HeldOutputGoesOutWhenTheLineCanTakeIt) {
  const std::string xoff(1, '\x13'), xon(1, '\x11');
  std::string big(65536 + 100, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  struct Case {
    const char* what;
    uint8_t flow;
    std::string before;  // what the caller sends before the program's output
    std::string sent;
    bool fill_line;      // the line's host side is full when the output comes
    std::string release;
  } cases[] = {
      {"XOFF, then XON", kFlowObeyXoff, xoff, "held", false, xon},
      {"XON behind unread input", kFlowObeyXoff, std::string(5000, 'i') + xoff, "held", false, xon},
      {"line full, then the caller reads", 0, "", big, true, ""},
  };
  for (const Case& c : cases) {
    Wire("");
    Call(0x04);
    Call(0x0F, c.flow);
    size_t prefill = 0;
    if (c.fill_line) {
      int flags = fcntl(line_end_, F_GETFL);
      fcntl(line_end_, F_SETFL, flags | O_NONBLOCK);
      char junk[4096] = {};
      for (ssize_t n; (n = write(line_end_, junk, sizeof junk)) > 0;) prefill += static_cast<size_t>(n);
      fcntl(line_end_, F_SETFL, flags);
    }
    WriteAll(peer_, c.before);
    // The program waits for input, polling the status as a door does.
    auto idle = [&](const std::atomic<bool>& until, int ms) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      while (!until.load() && std::chrono::steady_clock::now() < deadline) {
        Call(0x03);
        GiveTimeSlice();
      }
    };
    std::atomic<bool> never{false};
    idle(never, 50);
    for (unsigned char byte : c.sent) ASSERT_EQ(Call(0x0B, byte).ax, 1) << c.what;
    idle(never, 50);  // long past the driver's own flush
    if (!c.fill_line) {
      std::atomic<bool> done{false};
      std::string early;
      std::thread reader([&] { early = ReadFor(peer_, 150); done = true; });
      idle(done, 1000);
      reader.join();
      EXPECT_EQ(early, "") << c.what << ": went out while held";
    }
    WriteAll(peer_, c.release);
    std::atomic<bool> done{false};
    std::string got;
    std::thread reader([&] {
      got = ReadFor(peer_, 3000, prefill + c.sent.size());
      done = true;
    });
    idle(done, 4000);
    reader.join();
    EXPECT_TRUE(got.substr(std::min(prefill, got.size())) == c.sent)
        << c.what << ": " << got.size() - std::min(prefill, got.size()) << " of " << c.sent.size();
  }
}

// RTS/CTS chosen through 0Fh reaches a real serial device: its driver
// then does the flow control of the bytes that the host holds.
TEST_F(FossilTest, RtsCtsReachesATtyDevice) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  setenv("VPC_COM1", (std::string("tty:") + ptsname(master)).c_str(), 1);
  LineStartup();
  FossilStartup();
  auto device_flow = [&] {
    termios tio{};
    tcgetattr(master, &tio);
    return (tio.c_cflag & CRTSCTS) != 0;
  };
  Call(0x04);
  EXPECT_FALSE(device_flow());
  Call(0x0F, kFlowRtsCts | kFlowObeyXoff);
  EXPECT_TRUE(device_flow());
  Call(0x0F, kFlowObeyXoff);
  EXPECT_FALSE(device_flow());
  CloseLines();
  close(master);
}

TEST_F(FossilTest, LoweringDtrHangsUp) {
  Call(0x04);
  Call(0x06, 0);
  EXPECT_EQ(Call(0x03).al & kFossilCarrier, 0);
  EXPECT_EQ(ReadFor(peer_, 1000), "");
}

// The program ends while the caller is still reading slowly, or has sent
// XOFF and sends XON only after the end: what the driver holds still
// reaches the caller.
TEST(FossilEndTest, OutputDrainsAfterTheProgramEnds) {
  for (bool xoff : {false, true}) {
  int pair[2], report[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  if (child == 0) {
    close(pair[0]);
    close(report[0]);
    setenv("VPC_COM1", ("fd:" + std::to_string(pair[1])).c_str(), 1);
    ClockStartup();
    MemStartup();
    CpuStartup();
    RtStartup();
    LineStartup();
    FossilStartup();
    if (xoff) {
      Call(0x0F, kFlowObeyXoff);
      (void)!write(report[1], "r", 1);  // the caller may send XOFF now
      for (int i = 0; i < 200; ++i) {
        Call(0x03);
        GiveTimeSlice();
      }
    }
    uint32_t sent = 0;
    while (Call(0x0B, static_cast<uint8_t>(sent % 251)).ax == 1) ++sent;
    (void)!write(report[1], &sent, sizeof sent);
    Halt(0);
  }
  close(pair[1]);
  close(report[1]);
  if (xoff) {
    char ready;
    ASSERT_EQ(read(report[0], &ready, 1), 1);
    WriteAll(pair[0], "\x13");
  }
  uint32_t sent = 0;
  ASSERT_EQ(read(report[0], &sent, sizeof sent), static_cast<ssize_t>(sizeof sent));
  if (xoff) {
    EXPECT_EQ(sent, kFossilBufferSize);
    EXPECT_EQ(ReadFor(pair[0], 300), "") << "went out while held";
    send(pair[0], "\x11", 1, MSG_NOSIGNAL);
  }
  std::string got;
  for (;;) {
    std::string piece = ReadFor(pair[0], 2000, got.size() + 1);
    if (piece.empty()) break;
    got += piece;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got.size(), sent);
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(static_cast<uint8_t>(got[i]), i % 251) << i;
  close(pair[0]);
  close(report[0]);
  }
}

}  // namespace
}  // namespace pc
