#include "kit/exit_handler.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>

#include "comm/comm.h"
#include "kit/tests/kit_fixture.h"

namespace kit {
namespace {

TEST(ErrorTextsTest, EveryCodeHasItsClassAndText) {
  const std::map<int, std::string> texts = {
      {2, "File not found"},
      {3, "Path not found"},
      {4, "Too many open files"},
      {5, "File access denied"},
      {6, "Bad file handle"},
      {12, "Bad file access code"},
      {15, "Bad drive number"},
      {16, "Can't remove current dir"},
      {17, "Can't rename across drives"},
      {100, "Disk read error, read past eof on Typed File"},
      {101, "Disk write error"},
      {102, "File not assigned"},
      {103, "File not open"},
      {104, "File not open for input"},
      {105, "File not open for output"},
      {106, "Bad numeric format"},
      {150, "Disk is write-protected"},
      {151, "Unknown diskette unit"},
      {152, "Drive not ready"},
      {153, "Unknown command"},
      {154, "CRC error in data"},
      {155, "Bad drive request structure length"},
      {156, "Disk seek error"},
      {157, "Unknown diskette type"},
      {158, "Sector not found"},
      {159, "Printer out of paper"},
      {160, "Device write fault"},
      {161, "Device read fault"},
      {162, "Hardware failure"},
      {200, "Division by zero"},
      {201, "Range check"},
      {202, "Stack overflow"},
      {203, "Heap overflow (Not enough memory to run)"},
      {204, "Bad pointer operation"},
      {205, "Floating point overflow"},
      {206, "Floating point underflow"},
      {207, "Bad floating point operation"},
  };
  struct Range {
    int first, last;
    const char* class_text;
  } ranges[] = {
      {0, 0, "UNKNOWN ERROR"},   {1, 99, "DOS ERROR"},      {100, 149, "I/O ERROR"},
      {150, 199, "CRITICAL ERROR"}, {200, 249, "FATAL ERROR"}, {250, 255, "UNKNOWN ERROR"},
  };
  for (const Range& r : ranges) {
    for (int code = r.first; code <= r.last; ++code) {
      const auto c = static_cast<uint8_t>(code);
      EXPECT_EQ(ErrorClassText(c), r.class_text) << code;
      auto t = texts.find(code);
      EXPECT_EQ(ErrorText(c), t == texts.end() ? "Unkown." : t->second) << code;
    }
  }
}

class WriteErrorInfoTest : public testing::KitTest {};

TEST_F(WriteErrorInfoTest, OneLineOnTheConsole) {
  WriteErrorInfo(2);
  WriteErrorInfo(203);
  WriteErrorInfo(255);
  EXPECT_EQ(ScreenRow(1), "  DOS ERROR: File not found");
  EXPECT_EQ(ScreenRow(2), "  FATAL ERROR: Heap overflow (Not enough memory to run)");
  EXPECT_EQ(ScreenRow(3), "  UNKNOWN ERROR: Unkown.");
}

// The exit handler puts back what the start-up found and empties what it
// made: the exit procedure before the kit's, the text attribute (after the
// door the BBS's next text must not come out in the door's last colour),
// the video mode and the file mode; it writes both door files back, the
// call's minutes in the drop file.
class ExitHandlerTest : public testing::KitTest {};

void PreviousExit() {}

TEST_F(ExitHandlerTest, PutsBackWhatTheStartUpFound) {
  DoorInfo drop;
  drop.SetText(door_info_fields::UserName, "JOHN DOE");
  drop.SetNumber(door_info_fields::LocalLogon, 1);
  drop.SetNumber(door_info_fields::TimeLeft, 60);
  BbsConfig config;
  config.SetText(bbs_config_fields::BoardName, "The Quiet Harbour");
  PutFile("CRVDOOR.DA0", Bytes(drop));
  PutFile("CORVANE.CF0", Bytes(config));
  setenv("CORVANE", home_.c_str(), 1);
  pc::TextAttr = 0x07;
  pc::ExitProc = PreviousExit;
  KitStartup();
  unsetenv("CORVANE");
  ASSERT_TRUE(Kit.DropFileLoaded && Kit.ConfigLoaded);
  EXPECT_EQ(pc::ExitProc, KitExitHandler);
  // What the door does meanwhile.
  pc::TextAttr = 0x4E;
  pc::TextMode(pc::kBW40);
  pc::FileMode = 0x40;
  Kit.DoorInfo.SetText(door_info_fields::UserName, "JANE DOE");
  Kit.BbsConfig.SetText(bbs_config_fields::BoardName, "The Loud Harbour");
  Kit.TimeLimit = 45;
  Kit.TimeLimitOn = true;
  pc::ExitProc = nullptr;  // as the run time leaves it before calling a handler
  KitExitHandler();
  EXPECT_EQ(pc::ExitProc, PreviousExit);
  EXPECT_EQ(pc::TextAttr, 0x07);
  EXPECT_EQ(pc::LastMode(), pc::kCO80);
  EXPECT_EQ(pc::FileMode, 2);
  EXPECT_EQ(Kit.KitPort, nullptr);
  DoorInfo want_drop = drop;
  want_drop.SetText(door_info_fields::UserName, "JANE DOE");
  want_drop.SetTimeLeft(MinutesLeft());
  EXPECT_EQ(MinutesLeft(), 45);
  BbsConfig want_config = config;
  want_config.SetText(bbs_config_fields::BoardName, "The Loud Harbour");
  std::ifstream drop_file(home_ + "/CRVDOOR.DA0", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(drop_file), {}), Bytes(want_drop));
  std::ifstream config_file(home_ + "/CORVANE.CF0", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(config_file), {}), Bytes(want_config));
}

// A run-time error is reported once, and the handler takes it over: level
// 0 and no error address left for the run time's own line.
TEST_F(ExitHandlerTest, TakesOverARunTimeError) {
  for (bool report : {true, false}) {
    SCOPED_TRACE(report ? "reported" : "not reported");
    EXPECT_EXIT(
        {
          KitStartup();
          Kit.ReportRunErrors = report;
          pc::RunError(2);
        },
        ::testing::ExitedWithCode(report ? 0 : 2), "");
  }
}

// A transmitter that sends the ring's bytes one a character time, and what
// the port still held when it was closed. On this PC the UART's interrupt
// service sends the whole ring in one run at the next contact, so the
// door's output never waits there when the exit handler looks: the kit's
// port gets this transmitter instead, through the layer's slots the
// handler uses.
struct PacedTransmitter : pc::WaitClient {
  comm::PortRec* port = nullptr;
  bool carrier = true;
  int64_t char_us = 0;
  int64_t next_us = 0;
  std::string sent;
  size_t left_at_close = 0;

  void Serve(int64_t now_us) override {
    while (port && port->OutCount > 0 && next_us <= now_us) {
      sent += static_cast<char>(*port->OutTail);
      --port->OutCount;
      if (++port->OutTail == port->OutEnd) port->OutTail = port->OutBuf;
      next_us += char_us;
    }
  }
  int64_t NextDeadline() const override { return port && port->OutCount > 0 ? next_us : INT64_MAX; }
};
PacedTransmitter transmitter;

uint8_t TransmitterStatus(comm::PortRec* port) { return port->OutCount > 0 ? 0 : comm::kLsrTransmitterEmpty; }
uint8_t CarrierStatus(comm::PortRec*) { return transmitter.carrier ? comm::kMsrDcd : 0; }
void FlushRing(comm::PortRec* port, bool, bool output) {
  if (output) port->OutCount = 0, port->OutTail = port->OutHead;
}
void CloseTransmitter(comm::PortRec*& port) {
  transmitter.left_at_close = port->OutCount;
  transmitter.port = nullptr;
  port = nullptr;
}

// What the door wrote last is still queued when it ends: the handler lets
// it reach the caller for up to 10 ticks while the call is up, and no
// longer, so a slow line does not hold the node.
TEST_F(ExitHandlerTest, OutputStillQueuedAtTheEndReachesTheCaller) {
  const struct {
    const char* name;
    int bps;
    bool carrier;
    bool all_sent;
  } cases[] = {
      {"38400 bps: a run-time error report's worth in about half the time", 38400, true, true},
      {"the caller has gone", 38400, false, false},
      {"2400 bps: ten ticks send 131 bytes", 2400, true, false},
  };
  const comm::DeviceLayerTable saved = comm::DeviceLayer;
  comm::DeviceLayer.GetLineStatus = TransmitterStatus;
  comm::DeviceLayer.GetModemStatus = CarrierStatus;
  comm::DeviceLayer.Flush = FlushRing;
  comm::DeviceLayer.Close = CloseTransmitter;
  comm::DeviceLayer.ReportError = comm::ReportError;
  comm::TimerStartup();  // the drain's time-out counts BIOS ticks
  pc::AddWaitClient(&transmitter);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KitStateStartup();
    std::string ring(5000, '\0');
    comm::PortRec port{};
    port.OutBuf = port.OutHead = port.OutTail = reinterpret_cast<uint8_t*>(ring.data());
    port.OutEnd = port.OutBuf + ring.size();
    port.OutSize = static_cast<uint16_t>(ring.size());
    port.AbortCheck = [] { return false; };
    port.ErrorHook = comm::DoNothingHook;
    std::string queued;
    for (int i = 0; i < 1028; ++i) queued += static_cast<char>('0' + i % 10);
    for (char ch : queued) {
      *port.OutHead++ = static_cast<uint8_t>(ch);
      ++port.OutCount;
    }
    transmitter = PacedTransmitter{};
    transmitter.port = &port;
    transmitter.carrier = c.carrier;
    transmitter.char_us = 10'000'000 / c.bps;
    transmitter.next_us = pc::PcMicros() + transmitter.char_us;
    Kit.KitPort = &port;
    Kit.LocalMode = false;
    KitExitHandler();
    EXPECT_EQ(Kit.KitPort, nullptr);
    EXPECT_EQ(transmitter.sent, queued.substr(0, transmitter.sent.size()));
    EXPECT_EQ(transmitter.sent.size() + transmitter.left_at_close, queued.size());
    if (c.all_sent) {
      EXPECT_EQ(transmitter.sent.size(), queued.size());
    } else {
      EXPECT_LT(transmitter.sent.size(), queued.size());
    }
  }
  pc::RemoveWaitClient(&transmitter);
  comm::DeviceLayer = saved;
}

}  // namespace
}  // namespace kit
