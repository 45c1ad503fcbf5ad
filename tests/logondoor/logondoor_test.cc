// logondoor run as a BBS runs it, in a temporary BBS home: the local show,
// remote calls through the FOSSIL driver over tcp-listen, the door files
// written back, the run-time error report, lost carrier, and the switches.
#include <gtest/gtest.h>

#include "pc/line/tests/caller_terminal.h"
#include "pc/line/tests/peer.h"
#include "tests/logondoor/bbs_home.h"

namespace logondoor_test {
namespace {

using pc::test::FreePort;

// What the show leaves on the screen, rows 9 to 24, for the home's values.
void ExpectShowRows(const std::vector<std::string>& rows, const std::string& date) {
  ASSERT_GE(rows.size(), 24u);
  EXPECT_EQ(Trimmed(rows[0]), "The Quiet Harbour - node 1 for JOHN DOE");
  EXPECT_EQ(Trimmed(rows[2]), " Welcome back");
  EXPECT_EQ(Trimmed(rows[8]), "  Date and time ........ " + date);
  EXPECT_EQ(Trimmed(rows[9]), "  Board ................ The Quiet Harbour");
  EXPECT_EQ(Trimmed(rows[11]), "  Speed ................ 28800");
  EXPECT_EQ(Trimmed(rows[12]), "  Secure ............... TRUE");
  EXPECT_EQ(Trimmed(rows[13]), "  Status ............... TRUE");
  EXPECT_EQ(Trimmed(rows[14]), "  Calls waiting ........ 0");
  EXPECT_EQ(Trimmed(rows[16]), "  Ready to go ............... GO!");
  EXPECT_EQ(Trimmed(rows[19]), "  Last on: 03-06-95 at 21:14");
  EXPECT_EQ(Trimmed(rows[23]), "-pReSs AnY kEy-");
}

TEST(LogondoorTest, LocalShow) {
  Home home;
  home.Write();
  Door door(home.dir, {"-N1"}, home.Env({{"VPC_KEYS", "30:Enter"}}));
  ASSERT_EQ(door.Wait(20000), 0) << door.Stderr();
  const auto screen = door.Screen();
  ExpectShowRows(screen, "07-03-1995 / 09:05.33");
  const auto attr = door.ScreenAttr();
  ASSERT_GE(attr.size(), 24u);
  // Every blinked value ends in white; the labels keep the screen's colours.
  EXPECT_EQ(attr[8].substr(25 * 2, 2), "0f");
  EXPECT_EQ(attr[16].substr(30 * 2, 6), "0f0f0f");
  EXPECT_EQ(attr[23].substr(0, 2), "0f");
  EXPECT_EQ(attr[0].substr(0, 2), "0f");      // |15
  EXPECT_EQ(attr[2].substr(0, 2), "1e");      // @X1E
  EXPECT_EQ(attr[19].substr(2 * 2, 2), "0c");  // |12
  // About 30 s of PC time went by: one minute less, the rest as it was.
  EXPECT_EQ(FirstDifference(home.Read(home.DropName()), home.DropWithTimeLeft(59)), "none");
  EXPECT_EQ(FirstDifference(home.Read(home.ConfigName()), Bytes(home.config)), "none");
}

// The COM1 settings of a remote call: the caller dials a TCP port.
std::map<std::string, std::string> CallOn(uint16_t port, std::map<std::string, std::string> more = {}) {
  more["VPC_COM1"] = "tcp-listen:" + std::to_string(port) + ",wait=20";
  return more;
}

// Through the FOSSIL driver, and on the UART directly.
class RemoteCallTest : public ::testing::TestWithParam<int> {};

TEST_P(RemoteCallTest, ShowsTheCallerTheLocalScreen) {
  Home home;
  home.Remote();
  home.drop.SetNumber(d::PortDriver, GetParam());
  home.Write();
  const uint16_t port = FreePort();
  Door door(home.dir, {"-N1"}, home.Env(CallOn(port)));
  Caller caller(port);
  ASSERT_TRUE(caller.Connected());
  // A key sent before the port is open may be lost with what the UART held.
  ASSERT_TRUE(caller.ReadUntil("-pReSs AnY kEy-"));
  caller.Send("x");
  caller.ReadToEnd();
  ASSERT_EQ(door.Wait(10000), 0) << door.Stderr();
  CallerScreen seen;
  seen.Feed(caller.Data());
  const auto local = door.Screen();
  ASSERT_EQ(local.size(), 25u);
  std::vector<std::string> remote;
  for (int y = 1; y <= 25; ++y) {
    remote.push_back(seen.Row(y));
    EXPECT_EQ(seen.Row(y), Trimmed(local[y - 1])) << "row " << y;
  }
  ExpectShowRows(remote, "07-03-1995 / 09:05.33");
  EXPECT_TRUE(seen.Bold(26, 10));  // the blinked values end in bright white
  // What only the caller gets before the logon screen, bell included.
  EXPECT_NE(caller.Data().find("07-03-1995 (09:05.33)\r\nConnecting Speed: 28800\r\n\r\n"
                               "Connecting to The Quiet Harbour, please Wait\r\n\r\n\r\n\a"
                               "The Quiet Harbour\r\nCorvane (R) 7 - Node 1\x1b[2J"),
            std::string::npos);
  // The prompt may blink a few times before the caller's key is seen.
  EXPECT_EQ(DifferenceButTimeLeft(home.Read(home.DropName()), Bytes(home.drop)), "none");
  EXPECT_EQ(FirstDifference(home.Read(home.ConfigName()), Bytes(home.config)), "none");
}

// charset=auto on either layer: a UTF-8 terminal sees the local screen's
// glyphs, a code-page terminal and one that never answers get the CP437
// bytes. The door's show is the same either way.
TEST_P(RemoteCallTest, AutoCharsetGivesEachTerminalItsOwn) {
  struct Case {
    const char* terminal;
    bool utf8;
    bool answers;
  } cases[] = {{"UTF-8", true, true}, {"code page", false, true}, {"silent", true, false}};
  for (const Case& c : cases) {
    Home home;
    home.Remote();
    home.drop.SetNumber(d::PortDriver, GetParam());
    home.config.SetText(b::BoardName, "The \xB0\xB1\xB2 Harbour");
    home.Write();
    const uint16_t port = FreePort();
    Door door(home.dir, {"-N1"},
              home.Env({{"VPC_COM1", "tcp-listen:" + std::to_string(port) + ",wait=20,charset=auto"}}));
    Caller caller(port);
    ASSERT_TRUE(caller.Connected());
    pc::test::CallerTerminal terminal(c.utf8);
    const std::string question = "\x1b[6n\xc3\xa9\x1b[6n";
    ASSERT_TRUE(caller.ReadUntil(question)) << c.terminal;
    std::string answers = terminal.Feed(caller.Data());
    if (c.answers) caller.Send(answers);
    ASSERT_TRUE(caller.ReadUntil("-pReSs AnY kEy-")) << c.terminal;
    caller.Send("x");
    caller.ReadToEnd();
    ASSERT_EQ(door.Wait(10000), 0) << door.Stderr();
    terminal.Feed(caller.Data().substr(question.size()));
    const auto local = door.Screen();
    ASSERT_EQ(local.size(), 25u);
    EXPECT_EQ(Trimmed(local[9]), "  Board ................ The \u2591\u2592\u2593 Harbour") << c.terminal;
    if (c.utf8 && c.answers) {
      for (int y = 1; y <= 25; ++y)
        EXPECT_EQ(Trimmed(terminal.Row(y)), Trimmed(local[y - 1])) << c.terminal << " row " << y;
    } else {
      EXPECT_NE(caller.Data().find("The \xB0\xB1\xB2 Harbour"), std::string::npos) << c.terminal;
      EXPECT_EQ(caller.Data().find("\u2591"), std::string::npos) << c.terminal;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layers, RemoteCallTest, ::testing::Values(kit::kPortDriverFossil, 0),
                         [](const auto& info) { return info.param == 3 ? "Fossil" : "Uart"; });

// A telnet caller in binary mode sees the same screen, CP437 bytes intact.
TEST(LogondoorTest, TelnetCaller) {
  Home home;
  home.Remote();
  home.config.SetText(b::BoardName, "The \xB0\xB1\xB2 Harbour\xFF");  // shades, and a byte that telnet doubles
  home.Write();
  const uint16_t port = FreePort();
  Door door(home.dir, {"-N1"}, home.Env({{"VPC_COM1", "telnet-listen:" + std::to_string(port) + ",wait=20"}}));
  Caller dial(port);
  ASSERT_TRUE(dial.Connected());
  pc::test::TelnetClient client(dup(dial.Fd()), /*binary=*/true);
  for (int i = 0; i < 200 && client.data.find("kEy-") == std::string::npos; ++i) client.Pump(50);
  ASSERT_NE(client.data.find("kEy-"), std::string::npos);
  client.Send("x");
  for (int i = 0; i < 100 && door.Wait(0) < 0; ++i) client.Pump(50);
  client.Pump(200);
  EXPECT_EQ(door.Wait(10000), 0) << door.Stderr();
  CallerScreen seen;
  seen.Feed(client.data);
  const auto local = door.Screen();
  ASSERT_EQ(local.size(), 25u);
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(seen.Row(y), Trimmed(local[y - 1])) << "row " << y;
  EXPECT_EQ(Trimmed(local[9]), "  Board ................ The \u2591\u2592\u2593 Harbour\u00a0");
}

TEST(LogondoorTest, MissingLogonScreenIsReportedOnBothScreensWithLevel0) {
  Home home;
  home.Remote();
  home.Write(/*logon=*/"");
  const uint16_t port = FreePort();
  Door door(home.dir, {"-N1"}, home.Env(CallOn(port)));
  Caller caller(port);
  ASSERT_TRUE(caller.Connected());
  caller.ReadToEnd();
  ASSERT_EQ(door.Wait(10000), 0) << door.Stderr();
  CallerScreen seen;
  seen.Feed(caller.Data());
  const auto local = door.Screen();
  ASSERT_EQ(local.size(), 25u);
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(seen.Row(y), Trimmed(local[y - 1])) << "row " << y;
  EXPECT_EQ(Trimmed(local[1]), "  Ravlin has intercepted a run-time error!");
  EXPECT_EQ(Trimmed(local[3]), "  Exception: Your computer has attempted to execute an invalid");
  EXPECT_EQ(local[5].substr(0, 10), "  namely: ");
  std::size_t rule = 0;
  while (rule < local.size() && local[rule].find("[ ERROR INFORMATION ]") == std::string::npos) ++rule;
  ASSERT_LT(rule + 2, local.size());
  EXPECT_EQ(Trimmed(local[rule + 1]), "  DOS ERROR: File not found");
  EXPECT_EQ(door.Stdout().find("Runtime error"), std::string::npos);
  EXPECT_EQ(door.Stderr().find("Runtime error"), std::string::npos);
  // The report reaches the BBS's log too, each line a line of its own
  // (the dots before it end no line), the rule's glyphs in UTF-8.
  const std::string log = "\n" + door.Stderr();
  for (std::string line : {"  Ravlin has intercepted a run-time error!\n", "  DOS ERROR: File not found\n",
                           "  \u2500\u2500\u2500\u2500\u2500\u2500\u2500[ ERROR INFORMATION ]"})
    EXPECT_NE(log.find("\n" + line), std::string::npos) << line << " in:\n" << door.Stderr();
  EXPECT_EQ(DifferenceButTimeLeft(home.Read(home.DropName()), Bytes(home.drop)), "none");
}

// A sysop at the local screen sees the report there; the BBS's log, on
// standard error, gets it as well.
TEST(LogondoorTest, TheReportReachesTheLogWhileTheScreenIsOnATerminal) {
  Home home;
  home.Write(/*logon=*/"");
  std::string drawn;
  auto run = e2e::RunOnTerminal(LOGONDOOR_PATH, {"-N1"}, home.Env({{"VPC_SCREEN", "auto"}}),
                                [&](int& master) { e2e::ReadUntil(master, "", drawn); },
                                std::chrono::seconds(20), home.dir);
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_NE(drawn.find("DOS"), std::string::npos);
  bool on_screen = false;
  for (const std::string& row : run.screen_txt) on_screen = on_screen || row.starts_with("  DOS ERROR: File not found");
  EXPECT_TRUE(on_screen);
  EXPECT_NE(run.stderr_text.find("  DOS ERROR: File not found\n"), std::string::npos) << run.stderr_text;
}

// The caller goes at several moments: the door ends with 99 and writes its
// files back.
TEST(LogondoorTest, LostCarrierEndsWith99) {
  struct Case {
    const char* when;
    const char* speed;
    const char* wait_for;  // what the caller reads before it hangs up
    bool sighup;
  } cases[] = {
      {"at once", "instant", nullptr, false},
      {"during the dots", "real", "please Wait", false},
      {"during the banner pause", "real", "Node 1", false},
      {"at the prompt", "instant", "kEy-", false},
      {"at the prompt, told by SIGHUP", "instant", "kEy-", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    Home home;
    home.Remote();
    home.Write();
    const uint16_t port = FreePort();
    Door door(home.dir, {"-N1"}, home.Env(CallOn(port, {{"VPC_SPEED", c.speed}})));
    Caller caller(port);
    ASSERT_TRUE(caller.Connected());
    if (c.wait_for) {
      ASSERT_TRUE(caller.ReadUntil(c.wait_for));
    }
    if (c.sighup) {
      kill(door.Pid(), SIGHUP);
    } else {
      caller.Close();
    }
    EXPECT_EQ(door.Wait(10000), 99);
    EXPECT_NE(door.Stderr().find("No carrier..."), std::string::npos) << door.Stderr();
    EXPECT_EQ(DifferenceButTimeLeft(home.Read(home.DropName()), Bytes(home.drop)), "none");
    EXPECT_EQ(FirstDifference(home.Read(home.ConfigName()), Bytes(home.config)), "none");
  }
}

// The sysop's Ctrl-Break (SIGTERM from the BBS): 255, through the exit
// chain, so the door files go back.
TEST(LogondoorTest, BreakEndsWith255AndWritesTheFilesBack) {
  Home home;
  home.Remote();
  home.Write();
  const uint16_t port = FreePort();
  Door door(home.dir, {"-N1"}, home.Env(CallOn(port)));
  Caller caller(port);
  ASSERT_TRUE(caller.ReadUntil("kEy-"));
  kill(door.Pid(), SIGTERM);
  EXPECT_EQ(door.Wait(10000), 255);
  EXPECT_EQ(DifferenceButTimeLeft(home.Read(home.DropName()), Bytes(home.drop)), "none");
  EXPECT_EQ(FirstDifference(home.Read(home.ConfigName()), Bytes(home.config)), "none");
}

// A caller who never reads holds the door while the carrier is up; when he
// goes, the door ends with 99 instead of hanging the node.
TEST(LogondoorTest, ACallerWhoNeverReadsHoldsTheDoorUntilHeGoes) {
  Home home;
  home.Remote();
  std::string big;
  while (big.size() < (1u << 20)) big += "|14@X1F 0123456789 The quick brown fox jumps over the lazy dog @X07\r\n";
  home.Write(big);
  const uint16_t port = FreePort();
  Door door(home.dir, {"-N1"}, home.Env(CallOn(port)));
  Caller caller(port);
  ASSERT_TRUE(caller.Connected());
  EXPECT_EQ(door.Wait(2000), -1);
  caller.Close();
  EXPECT_EQ(door.Wait(10000), 99);
  EXPECT_EQ(DifferenceButTimeLeft(home.Read(home.DropName()), Bytes(home.drop)), "none");
}

// Another program on the machine that holds the drop file open deny-all
// for `ms` milliseconds.
class Holder {
 public:
  Holder(const Home& home, int ms) : process_(home.dir, {home.DropName(), std::to_string(ms)}, {}, HOLD_FILE_PATH, "holder-") {}
  ~Holder() { process_.Wait(20000); }
  // Waits until it has the file.
  bool Holds() {
    for (int i = 0; i < 1000; ++i) {
      if (process_.Stderr().find("held") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  Door process_;
};

// Another program holds the drop file deny-all when the door ends: the file
// is left as it was, the configuration is written, and the door ends as
// usual.
TEST(LogondoorTest, ADropFileHeldDenyAllAtTheEndIsLeftAlone) {
  Home home;
  home.Write();
  // Real speed: the show takes some 4 s, and the minute turns in it, so a
  // drop file written back would say 59.
  Door door(home.dir, {"-N1"},
            home.Env({{"VPC_SPEED", "real"}, {"VPC_CLOCK", "1995-03-07T09:05:58"}, {"VPC_KEYS", "1:Enter"}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  Holder holder(home, 8000);
  EXPECT_TRUE(holder.Holds());
  EXPECT_EQ(door.Wait(15000), 0);
  EXPECT_EQ(FirstDifference(home.Read(home.DropName()), Bytes(home.drop)), "none");
  EXPECT_EQ(FirstDifference(home.Read(home.ConfigName()), Bytes(home.config)), "none");
}

// The command line. Without a configuration file the door ends naming the
// file it looked for, which shows the node a switch chose.
TEST(LogondoorTest, CommandLine) {
  const std::string usage = "Use /? or -? for help with command line switches...";
  const std::string error1 =
      "Ravlin 2.66: Abnormal termination.\nERROR #1 Unknown or incorrect argument on command line.\n";
  const std::string error2 =
      "Ravlin 2.66: Abnormal termination.\nERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9\n";
  const std::string help = " Valid command line switches for all doors written with Ravlin Version 2.66";
  struct Case {
    std::vector<std::string> args;
    const char* corvane;
    int level;
    std::string shown;
  } cases[] = {
      {{}, "C:\\", 1, "FiLE C:\\CORVANE.CF0 NOT FOUND"},
      {{"-N7"}, "C:\\", 1, "FiLE C:\\CORVANE.CF7 NOT FOUND"},
      {{"/n7"}, "C:\\", 1, "FiLE C:\\CORVANE.CF7 NOT FOUND"},
      {{"-N"}, "C:\\", 1, "FiLE C:\\CORVANE.CF0 NOT FOUND"},
      {{"-NX"}, "C:\\", 1, "FiLE C:\\CORVANE.CF0 NOT FOUND"},
      {{"-N5", "-Z", "-Quiet", "/d", "-Nine"}, "C:\\", 2, error2},  // the last -N counts, and fails
      {{"-N5", "-Z", "-Quiet", "/d"}, "C:\\", 1, "FiLE C:\\CORVANE.CF5 NOT FOUND"},
      {{"-N3"}, "C:\\BBS", 1, "FiLE C:\\BBS\\CORVANE.CF3 NOT FOUND"},
      {{"-N3"}, "C:\\BBS\\", 1, "FiLE C:\\BBS\\CORVANE.CF3 NOT FOUND"},
      {{"-N:7"}, "C:\\", 2, error2},
      {{"-N10"}, "C:\\", 2, error2},
      {{"X"}, "C:\\", 1, error1},
      {{"-"}, "C:\\", 1, error1},
      {{"X", "-?"}, "C:\\", 1, error1},
      {{"-N1", "N2"}, "C:\\", 1, error1},
      {{"-?", "X"}, "C:\\", 0, help},
      {{"/?"}, "C:\\", 0, help},
  };
  for (const Case& c : cases) {
    std::string label;
    for (auto& a : c.args) label += a + " ";
    SCOPED_TRACE(label + "CORVANE=" + c.corvane);
    Home home;
    Door door(home.dir, c.args, home.Env({{"CORVANE", c.corvane}}));
    EXPECT_EQ(door.Wait(10000), c.level);
    std::string text = door.Stderr();
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    if (c.shown == error1 || c.shown == error2) {
      EXPECT_NE(text.find(usage), std::string::npos);
      EXPECT_EQ(text.find(help), std::string::npos);
    }
  }
}

TEST(LogondoorTest, HelpScreen) {
  Home home;
  Door door(home.dir, {"-?"}, home.Env());
  ASSERT_EQ(door.Wait(10000), 0);
  const auto screen = door.Screen();
  std::string rule;
  for (int i = 0; i < 25; ++i) rule += "\u2500";
  const std::vector<std::string> want = {
      "",
      " Valid command line switches for all doors written with Ravlin Version 2.66",
      "",
      " -A  Force no ANSI color switch",
      " -C  Force no carrier checking switch",
      " -D  Force no direct screen writes switch",
      " -L  Force local mode switch",
      " -N  Node number switch",
      " -T  Time limit override switch",
      " -Q  Local quiet mode switch",
      " -?  This help screen switch",
      "",
      " " + rule + "[ Hollow Reed Software Crew ]" + rule,
  };
  ASSERT_GE(screen.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(Trimmed(screen[i]), want[i]) << i;
}

// -T: the minutes are not tracked, so the drop file goes back as it was even
// though a minute went by.
TEST(LogondoorTest, TimeLimitOffLeavesTimeLeft) {
  Home home;
  home.Write();
  Door door(home.dir, {"-N1", "-T"}, home.Env({{"VPC_KEYS", "30:Enter"}}));
  ASSERT_EQ(door.Wait(10000), 0);
  EXPECT_EQ(FirstDifference(home.Read(home.DropName()), Bytes(home.drop)), "none");
}

// -L: a remote drop file, but no port is opened; without it the port that
// is not there stops the door.
TEST(LogondoorTest, LocalSwitchOpensNoPort) {
  Home home;
  home.Remote();
  home.drop.SetNumber(d::PortDriver, 0);
  home.Write();
  Door without(home.dir, {"-N1"}, home.Env({{"VPC_KEYS", "30:Enter"}}));
  EXPECT_EQ(without.Wait(10000), 202);  // 8906, no UART at the port
  EXPECT_NE(without.Stderr().find("Failed to open port...\nError code: 202"), std::string::npos)
      << without.Stderr();
  // The kit's words do not say what to set; the PC does, once.
  EXPECT_NE(without.Stderr().find("COM1 has no line: set VPC_COM1\n"), std::string::npos) << without.Stderr();
  EXPECT_EQ(without.Stderr().find("has no line"), without.Stderr().rfind("has no line"));
  home.Write();
  Door local(home.dir, {"-N1", "-L"}, home.Env({{"VPC_KEYS", "30:Enter"}}));
  EXPECT_EQ(local.Wait(10000), 0);
  ExpectShowRows(local.Screen(), "07-03-1995 / 09:05.33");
}

// -C: the port is opened without the carrier test and no line of the call
// tests it, so a call whose caller never came still plays the show; without
// -C it ends at the open.
TEST(LogondoorTest, NoCarrierWatch) {
  for (bool no_watch : {false, true}) {
    SCOPED_TRACE(no_watch ? "-C" : "no -C");
    Home home;
    home.Remote();
    home.Write();
    std::vector<std::string> args = {"-N1"};
    if (no_watch) args.push_back("-C");
    // No caller within a second: the carrier is off. The sysop's key comes
    // before the prompt, so what the show sends fits the driver's buffer.
    Door door(home.dir, args,
              home.Env({{"VPC_COM1", "tcp-listen:" + std::to_string(FreePort()) + ",wait=1"}, {"VPC_KEYS", "3:Enter"}}));
    if (no_watch) {
      EXPECT_EQ(door.Wait(10000), 0) << door.Stderr();
      ExpectShowRows(door.Screen(), "07-03-1995 / 09:05.33");
    } else {
      EXPECT_EQ(door.Wait(10000), 99);
      EXPECT_NE(door.Stderr().find("No carrier...\nError code: 99"), std::string::npos) << door.Stderr();
    }
    EXPECT_EQ(DifferenceButTimeLeft(home.Read(home.DropName()), Bytes(home.drop)), "none");
  }
}

// -A and -Q: the door turns colour on whatever -A said, and a quiet local
// screen still sends the caller his bell.
TEST(LogondoorTest, AnsiAndQuietSwitchesOnARemoteCall) {
  Home home;
  home.Remote();
  home.drop.SetNumber(d::AnsiCaller, 0);
  home.Write();
  const uint16_t port = FreePort();
  Door door(home.dir, {"-N1", "-A", "-Q"}, home.Env(CallOn(port)));
  Caller caller(port);
  ASSERT_TRUE(caller.ReadUntil("kEy-"));
  caller.Send("x");
  caller.ReadToEnd();
  EXPECT_EQ(door.Wait(10000), 0);
  EXPECT_NE(caller.Data().find("\r\n\r\n\aThe Quiet Harbour"), std::string::npos);
  EXPECT_NE(caller.Data().find("\x1b[9;26H\x1b[0;34;40m07-03-1995"), std::string::npos);
}

// -Q on the local screen: the show's bell does not ring there.
TEST(LogondoorTest, QuietSwitchKeepsTheBellOffTheLocalScreen) {
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "-Q" : "no -Q");
    Home home;
    home.Write();
    std::vector<std::string> args = {"-N1"};
    if (quiet) args.push_back("-Q");
    std::string drawn;
    e2e::RunResult run = e2e::RunOnTerminal(
        LOGONDOOR_PATH, args, home.Env({{"VPC_SCREEN", "tty"}, {"VPC_KEYS", "30:Enter"}}),
        [&](int& master) {
          for (;;) {
            std::string piece = pc::test::ReadFor(master, 5000, 1);
            if (piece.empty()) break;
            drawn += piece;
          }
        },
        std::chrono::seconds(20), home.dir);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(drawn.find("pReSs"), std::string::npos);
    EXPECT_EQ(drawn.find('\a') != std::string::npos, !quiet);
  }
}

// Door files of the wrong size, and garbage in every field: never a crash
// or a hang, and a file written back differs only in TimeLeft.
TEST(LogondoorTest, DoorFilesOfEveryWrongSize) {
  struct Case {
    int drop_size;
    int config_size;
    int level;
    bool drop_written;
  } cases[] = {
      {0, 15211, 0, false},     // no drop file read: local, nothing written back
      {1703, 15211, 0, false},  // short: as good as none
      {1705, 15211, 0, true},   // the first record is read and written back
      {3408, 15211, 0, true},
      {1704, 0, 0, true},       // an empty configuration: the door's copy is zero, no board name
      {1704, 15210, 0, true},   // a configuration cut short: the door's read is run-time error 100
      {1704, 15212, 0, true},   // a record and a byte: the same at its second read
      {1704, 30422, 0, true},   // two records: the door shows the last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.drop_size) + " / " + std::to_string(c.config_size));
    Home home;
    std::string drop = Bytes(home.drop), config = Bytes(home.config);
    drop.resize(c.drop_size, 'd');
    config.resize(c.config_size, 'c');
    e2e::WriteFile(home.dir, home.DropName(), drop);
    e2e::WriteFile(home.dir, home.ConfigName(), config);
    e2e::WriteFile(home.dir, "Logon.Ans", LogonScreen());
    Door door(home.dir, {"-N1"}, home.Env({{"VPC_KEYS", "30:Enter"}}));
    EXPECT_EQ(door.Wait(10000), c.level) << door.Stderr();
    std::string want = drop;
    if (c.drop_written) want.replace(0, 1704, home.DropWithTimeLeft(59));
    EXPECT_EQ(DifferenceButTimeLeft(home.Read(home.DropName()), want), "none");
    EXPECT_EQ(FirstDifference(home.Read(home.ConfigName()), config), "none");
  }
}

TEST(LogondoorTest, GarbageInEveryField) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    Home home;
    uint32_t x = seed * 2654435761u;
    auto next = [&] { return static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24); };
    for (auto& byte : home.drop.Bytes) byte = next();
    for (auto& byte : home.config.Bytes) byte = next();
    home.drop.SetNumber(d::LocalLogon, 1);
    home.Write();
    Door door(home.dir, {"-N1"}, home.Env({{"VPC_KEYS", "30:Enter"}}));
    EXPECT_EQ(door.Wait(10000), 0) << door.Stderr();
    EXPECT_EQ(DifferenceButTimeLeft(home.Read(home.DropName()), Bytes(home.drop)), "none");
    EXPECT_EQ(FirstDifference(home.Read(home.ConfigName()), Bytes(home.config)), "none");
  }
}

// A drop file held deny-all when the door starts is not read: the call goes
// on locally, silently, and the file is not written back.
TEST(LogondoorTest, ADropFileHeldDenyAllAtTheStartMakesTheCallLocal) {
  Home home;
  home.Remote();  // were it read, the door would open a port that is not there
  home.Write();
  Holder holder(home, 3000);
  ASSERT_TRUE(holder.Holds());
  Door door(home.dir, {"-N1"}, home.Env({{"VPC_KEYS", "30:Enter"}}));
  EXPECT_EQ(door.Wait(10000), 0) << door.Stderr();
  const auto screen = door.Screen();
  ASSERT_GE(screen.size(), 24u);
  EXPECT_EQ(Trimmed(screen[0]), "The Quiet Harbour - node 0 for");  // no drop file: no name, node 0
  EXPECT_EQ(FirstDifference(home.Read(home.DropName()), Bytes(home.drop)), "none");
}

}  // namespace
}  // namespace logondoor_test
