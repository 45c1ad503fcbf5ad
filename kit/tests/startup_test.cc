#include "kit/startup.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit/tests/kit_fixture.h"
#include "comm/comm.h"
#include "pc/dos/dos.h"

namespace kit {
namespace {

class StartupTest : public testing::KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    drop_.SetText(door_info_fields::UserName, "JOHN DOE");
    drop_.SetNumber(door_info_fields::LocalLogon, 1);
    drop_.SetNumber(door_info_fields::AnsiCaller, 1);
    drop_.SetNumber(door_info_fields::TimeLeft, 60);
    drop_.SetNumber(door_info_fields::ComPort, 1);
    config_.SetText(bbs_config_fields::BoardName, "The Quiet Harbour");
    setenv("CORVANE", home_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("CORVANE");
    pc::SetDosOpenHook(nullptr);
    StartWithArgs({});
    KitTest::TearDown();
  }
  void WriteDoorFiles() {
    PutFile("CRVDOOR.DA0", Bytes(drop_));
    PutFile("CORVANE.CF0", Bytes(config_));
  }
  // The program's command line, as DOS hands it over.
  static void StartWithArgs(const std::vector<std::string>& args) {
    static std::vector<std::string> kept;
    kept = args;
    kept.insert(kept.begin(), "kit_test");
    static std::vector<char*> argv;
    argv.clear();
    for (auto& a : kept) argv.push_back(a.data());
    argv.push_back(nullptr);
    pc::DosStartup(static_cast<int>(kept.size()), argv.data());
  }

  DoorInfo drop_;
  BbsConfig config_;
};

// Each switch where it is what changes the result: the drop file says the
// opposite of what the switch makes of it.
TEST_F(StartupTest, EachSwitchChangesWhatTheDropFileSays) {
  struct Case {
    const char* arg;
    bool (*changed)();
  } cases[] = {
      {"-A", [] { return !Kit.AnsiEnabled; }},
      {"/a", [] { return !Kit.AnsiEnabled; }},
      {"-C", [] { return !Kit.CarrierWatch; }},
      {"-L", [] { return Kit.LocalMode; }},
      {"-T", [] { return !Kit.TimeLimitOn; }},
      {"-Q", [] { return Kit.QuietMode; }},
      {"-D", [] { return !pc::DirectVideo; }},
      {"-N5", [] { return Kit.NodeNumber == 5; }},
  };
  drop_.SetNumber(door_info_fields::LocalLogon, 0);
  WriteDoorFiles();
  for (bool with_switch : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.arg) + (with_switch ? "" : " left out"));
      KitStateStartup();
      pc::DirectVideo = true;
      StartWithArgs(with_switch ? std::vector<std::string>{c.arg} : std::vector<std::string>{});
      LoadCallSetup();
      // -N5 names files that are not there; the others read node 0's.
      if (std::string(c.arg) != "-N5") {
        ASSERT_TRUE(Kit.DropFileLoaded && Kit.ConfigLoaded);
      }
      EXPECT_EQ(c.changed(), with_switch);
    }
  }
}

// A door file that another node holds is asked for again: 21 opens in all,
// so a file still held after 20 is read at the 21st, and one held longer
// is not read.
int refusals_left = 0;
uint16_t RefuseDoorFiles(std::string_view name) {
  if (name.find("CRVDOOR") == std::string_view::npos && name.find("CORVANE") == std::string_view::npos) return 0;
  if (refusals_left == 0) return 0;
  --refusals_left;
  return pc::kDosAccessDenied;
}

TEST_F(StartupTest, ADoorFileHeldElsewhereIsAskedFor21Times) {
  WriteDoorFiles();
  pc::SetDosOpenHook(RefuseDoorFiles);
  for (int held : {20, 21}) {
    SCOPED_TRACE(std::to_string(held) + " opens refused");
    KitStateStartup();
    StartWithArgs({});
    Kit.BbsHomeDir = (home_ + "\\").c_str();
    pc::SetDosOpenHook(RefuseDoorFiles);
    refusals_left = held;
    LoadDropFile();
    EXPECT_EQ(Kit.DropFileLoaded, held < kDoorFileAttempts);
    refusals_left = held;
    LoadBbsConfig();
    EXPECT_EQ(Kit.ConfigLoaded, held < kDoorFileAttempts);
    if (Kit.DropFileLoaded) {
      EXPECT_EQ(Kit.DoorInfo.UserName().str(), "JOHN DOE");
    }
  }
}

// The UART node's start-up and a burst from its caller, in a process of
// its own (a line is wired at the PC's start): 7 when the caller was held
// back and let go at the marks.
int UartNodeHoldsItsCaller() {
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  setenv("VPC_COM1", ("fd:" + std::to_string(pair[1])).c_str(), 1);
  setenv("VPC_SPEED", "real", 1);  // the caller's bytes come in real time
  static char name[] = "kit_test";
  static char* argv[] = {name, nullptr};
  pc::PcStartup(1, argv);
  terminal::LocalTerminalStartup();
  comm::CommStartup();
  KitStateStartup();
  KitStartup();
  if (!Kit.UseUart || Kit.KitPort == nullptr) return 1;
  std::string burst(6000, 'x');
  if (write(pair[0], burst.data(), burst.size()) != static_cast<ssize_t>(burst.size())) return 2;
  // Until the ring stops filling.
  uint16_t before = 0;
  for (int i = 0; i < 100 && (Kit.KitPort->InCount == 0 || Kit.KitPort->InCount != before); ++i) {
    before = Kit.KitPort->InCount;
    pc::WaitMs(50);
  }
  const bool held_at_4000 = Kit.KitPort->InCount >= 4000 && Kit.KitPort->InCount < PortInSize;
  const bool rts_dropped = (Kit.KitPort->McrShadow & comm::kMcrRts) == 0;
  // Read down to the resume mark and a little past it.
  uint8_t ch;
  while (Kit.KitPort->InCount > 501) comm::DeviceLayer.GetChar(Kit.KitPort, ch);
  pc::WaitMs(50);
  const bool still_held = (Kit.KitPort->McrShadow & comm::kMcrRts) == 0;
  while (Kit.KitPort->InCount > 400) comm::DeviceLayer.GetChar(Kit.KitPort, ch);
  pc::WaitMs(50);
  const bool resumed = (Kit.KitPort->McrShadow & comm::kMcrRts) != 0;
  std::fprintf(stderr, "held %d at %u, RTS dropped %d, held at 501 %d, resumed %d\n", held_at_4000, before,
               rts_dropped, still_held, resumed);
  return held_at_4000 && rts_dropped && still_held && resumed ? 7 : 3;
}

// What the kit sets up on a UART node: hardware flow for input that drops
// RTS once 4000 bytes wait and raises it again at 500, so a caller who
// sends more than the ring holds before the door reads is held back, not
// cut off.
TEST_F(StartupTest, AUartNodeHoldsTheCallerBackAt4000Bytes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  drop_.SetNumber(door_info_fields::LocalLogon, 0);
  drop_.SetNumber(door_info_fields::PortDriver, 0);
  WriteDoorFiles();
  EXPECT_EXIT(_exit(UartNodeHoldsItsCaller()), ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace kit
