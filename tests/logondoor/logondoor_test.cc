// logondoor run as a BBS runs it, in a temporary BBS home: the local show,
// remote calls through the FOSSIL driver over tcp-listen, the door files
// written back, the run-time error report, lost carrier, and the switches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>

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

// At instant speed the PC's clock moves only in waits, while the caller is
// real: a key the caller sent before the door started is on the host, and
// is taken at the first PC moment the door looks for one. So every run of
// the same call gives the same result: the same bytes to the caller and the
// same minutes back in the drop file.
TEST(LogondoorTest, AtInstantSpeedACallersEarlyKeyIsTakenAtTheFirstLook) {
  std::string first_seen;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    Home home;
    home.Remote();
    home.Write();
    // The BBS hands the door a call on which the caller has typed already.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    fcntl(pair[0], F_SETFD, FD_CLOEXEC);
    Caller caller(Caller::Handed{pair[0]});
    caller.Send("x");
    Door door(home.dir, {"-N1"}, home.Env({{"VPC_COM1", "fd:" + std::to_string(pair[1])}}));
    close(pair[1]);
    caller.ReadToEnd();
    ASSERT_EQ(door.Wait(10000), 0) << door.Stderr();
    // The key ends the show at its first prompt, within the first minute.
    EXPECT_EQ(FirstDifference(home.Read(home.DropName()), home.DropWithTimeLeft(60)), "none");
    if (run == 0) first_seen = caller.Data();
    EXPECT_TRUE(caller.Data() == first_seen) << caller.Data().size() << " bytes, then " << first_seen.size();
  }
}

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

// The run-time error report as the kit writes it, row by row, for this
// program's path: a caller's terminal of 80 columns shows it so, wrapping
// a long path as the local screen does.
std::vector<std::string> ExpectedReport(const std::string& program, const std::string& error_line) {
  const std::string head = "  " + std::string(7, '\xC4') + "[ ERROR INFORMATION ]" + std::string(37, '\xC4');
  const std::string foot = "  " + std::string(65, '\xC4');
  const std::vector<std::string> lines = {
      "",
      "  Ravlin has intercepted a run-time error!",
      "",
      "  Exception: Your computer has attempted to execute an invalid",
      "  instruction due to an error in one of your programs,",
      "  namely: " + program,
      "",
      "  This is NOT a Ravlin error, but Ravlin is reporting the error so",
      "  you will know what program caused the error and so you can take",
      "  appropriate steps to prevent this same error from occuring again.",
      "",
      "  Please write down the information below and contact the publisher",
      "  of " + program + " so they may correct the problem. ",
      "  It might also be a good idea to write down WHEN this error occures,",
      "  it may be valuable information for the programmer.",
      "",
      head,
      error_line,
      foot,
      "",
  };
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  CallerScreen screen;
  screen.Feed(bytes);
  std::vector<std::string> rows;
  for (int y = 1; y <= 25; ++y) rows.push_back(screen.Row(y));
  return rows;
}

// A missing logon screen: the report on both screens, whole, and level 0.
// On a paced UART the report is still on its way when the door ends: the
// exit handler's drain must let every byte of it reach the caller.
class ErrorReportTest : public ::testing::TestWithParam<int> {};

TEST_P(ErrorReportTest, MissingLogonScreenIsReportedOnBothScreensWithLevel0) {
  Home home;
  home.Remote();
  home.drop.SetNumber(d::PortDriver, GetParam());
  home.Write(/*logon=*/"");
  const uint16_t port = FreePort();
  const bool uart = GetParam() != kit::kPortDriverFossil;
  Door door(home.dir, {"-N1"},
            home.Env({{"VPC_COM1", "tcp-listen:" + std::to_string(port) + ",wait=20" + (uart ? ",pace" : "")},
                      {"VPC_SPEED", "real"}}));
  Caller caller(port);
  ASSERT_TRUE(caller.Connected());
  caller.ReadToEnd();
  ASSERT_EQ(door.Wait(10000), 0) << door.Stderr();
  CallerScreen seen;
  seen.Feed(caller.Data());
  const auto local = door.Screen();
  ASSERT_EQ(local.size(), 25u);
  const auto want = ExpectedReport(LOGONDOOR_PATH, "  DOS ERROR: File not found");
  for (int y = 1; y <= 25; ++y) {
    EXPECT_EQ(Trimmed(local[y - 1]), want[y - 1]) << "row " << y;
    EXPECT_EQ(seen.Row(y), want[y - 1]) << "row " << y;
  }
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

INSTANTIATE_TEST_SUITE_P(Layers, ErrorReportTest, ::testing::Values(kit::kPortDriverFossil, 0),
                         [](const auto& info) { return info.param == 3 ? "Fossil" : "PacedUart"; });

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

// Typed at a shell, the BBS's log (standard error) is the screen's own
// terminal: the report is shown there once, as the screen has it, and its
// copy for the log is not written across it.
TEST(LogondoorTest, TypedAtAShellTheReportIsNotWrittenAcrossTheScreen) {
  Home home;
  home.Write(/*logon=*/"");
  std::string drawn;
  auto run = e2e::RunTypedAtTheTerminal(LOGONDOOR_PATH, {"-N1"}, home.Env({{"VPC_SCREEN", "auto"}}),
                                        [&](int& master) { e2e::ReadUntil(master, "", drawn); },
                                        std::chrono::seconds(20), home.dir);
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.screen_txt.size(), 25u);
  pc::test::CallerTerminal terminal(/*utf8=*/true, 25, 80);
  terminal.Feed(drawn);
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(Trimmed(terminal.Row(y)), Trimmed(run.screen_txt[y - 1])) << "row " << y;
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
      door.Signal(SIGHUP);
    } else {
      caller.Close();
    }
    EXPECT_EQ(door.Wait(10000), 99);
    // Lost before the port's own check, or by the console's during the show.
    const std::string text = door.Stderr();
    const bool at_open = text.find("No carrier...\nError code: 99\n") != std::string::npos;
    const bool in_show = text.find("No carrier..., Exiting with error level 99.\n") != std::string::npos;
    EXPECT_TRUE(c.wait_for ? in_show : at_open || in_show) << text;
    EXPECT_EQ(DifferenceButTimeLeft(home.Read(home.DropName()), Bytes(home.drop)), "none");
    EXPECT_EQ(FirstDifference(home.Read(home.ConfigName()), Bytes(home.config)), "none");
  }
}

// Another program on the machine that holds the drop file open deny-all
// for `ms` milliseconds.
class Holder {
 public:
  Holder(const Home& home, int ms, const std::string& name = "")
      : process_(home.dir, {name.empty() ? home.DropName() : name, std::to_string(ms)}, {}, HOLD_FILE_PATH, "holder-") {}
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

// A remote call whose drop file cannot be used goes on locally, with no
// port open; when the caller hangs up, the door is told all the same (a
// break: 255) instead of waiting for a key nobody will press.
TEST(LogondoorTest, ACallMadeLocalEndsWhenTheCallerHangsUp) {
  struct Case {
    const char* what;
    std::function<void(Home&)> spoil;
    bool held = false;
  } cases[] = {
      {"cut short", [](Home& home) {
         e2e::WriteFile(home.dir, home.DropName(), Bytes(home.drop).substr(0, 1000));
       }},
      {"read-only", [](Home& home) { chmod((home.dir + "/" + home.DropName()).c_str(), 0444); }},
      {"held by another program at the start", [](Home&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Home home;
    home.Remote();
    home.Write();
    c.spoil(home);
    const std::string before = home.Read(home.DropName());
    std::optional<Holder> holder;
    if (c.held) {
      holder.emplace(home, 3000);
      ASSERT_TRUE(holder->Holds());
    }
    const uint16_t port = FreePort();
    Door door(home.dir, {"-N1"}, home.Env(CallOn(port)));
    Caller caller(port);
    ASSERT_TRUE(caller.Connected());
    EXPECT_EQ(door.Wait(500), -1);  // the show goes on, on the local screen
    caller.Close();
    EXPECT_EQ(door.Wait(10000), 255) << door.Stderr();
    EXPECT_EQ(FirstDifference(home.Read(home.DropName()), before), "none");
  }
}

// A UART node whose configuration names the wrong IRQ never hears of the
// carrier's loss; the BBS's SIGHUP still ends it, some seconds on, through
// the exit chain.
TEST(LogondoorTest, AUartNodeThatMissesItsCarrierEndsAfterAHangUp) {
  Home home;
  home.Remote();
  home.drop.SetNumber(d::PortDriver, 0);
  home.config.SetNumber(b::PortBase, 0x3F8);
  home.config.SetNumber(b::PortIrq, 3);
  home.Write();
  const uint16_t port = FreePort();
  Door door(home.dir, {"-N1"}, home.Env(CallOn(port)));
  Caller caller(port);
  ASSERT_TRUE(caller.Connected());
  // Its output waits for an interrupt that never comes, too.
  EXPECT_EQ(door.Wait(1000), -1);
  caller.Close();
  door.Signal(SIGHUP);
  EXPECT_EQ(door.Wait(20000), 255) << door.Stderr();
  EXPECT_EQ(DifferenceButTimeLeft(home.Read(home.DropName()), Bytes(home.drop)), "none");
  EXPECT_EQ(FirstDifference(home.Read(home.ConfigName()), Bytes(home.config)), "none");
}

// A door that has ended is no longer the test's to signal: what a test
// sends it then goes nowhere, rather than to every process the tester may
// signal, and a process beside it (another suite's, the tester's shell)
// lives on.
TEST(LogondoorTest, ASignalForADoorThatHasEndedReachesNoOne) {
  pid_t bystander = fork();
  if (bystander == 0) {
    setpgid(0, 0);
    pause();
    _exit(0);
  }
  ASSERT_GT(bystander, 0);
  Home home;  // no door files: the door ends at once
  Door door(home.dir, {"-N1"}, home.Env());
  EXPECT_NE(door.Wait(10000), -1);
  EXPECT_FALSE(door.Signal(SIGHUP));
  EXPECT_FALSE(door.Signal(SIGTERM));
  EXPECT_EQ(waitpid(bystander, nullptr, WNOHANG), 0) << "the bystander was signalled";
  e2e::SignalOwn(bystander, SIGKILL);
  waitpid(bystander, nullptr, 0);
}

// A FIFO where a door file belongs is a file that cannot be opened: the
// door goes on as without the file, and never waits on it.
TEST(LogondoorTest, AFifoInADoorFilesPlaceIsAFileThatCannotBeOpened) {
  struct Case {
    const char* name;
    int level;
    const char* first_row;
  } cases[] = {
      {"CRVDOOR.DA1", 0, "The Quiet Harbour - node 0 for  - calls 0"},  // no drop file: local, node 0
      {"CORVANE.CF1", 1, nullptr},                                    // the door's own read fails
      {"BBS.DAT", 0, "The Quiet Harbour - node 1 for JOHN DOE - calls"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    home.Write(LogonScreen() + "\x1b[H|15@BOARDNAME@ |07- node @NODENR@ for @USERNAME@ - calls @TOTALSCALLS@\r\n");
    e2e::WriteFile(home.dir, "BBS.DAT", std::string(131, '\0'));
    const std::string path = home.dir + "/" + c.name;
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    Door door(home.dir, {"-N1"}, home.Env({{"VPC_KEYS", "30:Enter"}}));
    EXPECT_EQ(door.Wait(10000), c.level) << door.Stderr();
    if (c.first_row) {
      const auto screen = door.Screen();
      ASSERT_FALSE(screen.empty());
      EXPECT_EQ(Trimmed(screen[0]), c.first_row);
    } else {
      EXPECT_NE(door.Stderr().find("FiLE C:\\CORVANE.CF1 NOT FOUND"), std::string::npos) << door.Stderr();
    }
  }
}

// The home for a write-back that cannot land: 256 minutes left, and a call
// of three minutes, so that the drop file goes back with 0100h turned into
// 00FDh, both bytes changed.
Home WriteBackHome() {
  Home home;
  home.drop.SetNumber(d::TimeLeft, 256);
  home.Write();
  return home;
}
constexpr const char* kThreeMinutes = "180:Enter";

// Under a file-size limit, at every byte of the drop file's record and at
// bytes all through the configuration's: a write-back that passes the limit
// is a write error (run-time error 101 through the exit chain, not death by
// SIGXFSZ), and each file holds its old record or its new one, whole.
TEST(LogondoorTest, UnderAFileSizeLimitAWriteBackLandsWholeOrNotAtAll) {
  constexpr int kDrop = 1704, kConfig = 15211;
  std::vector<int> limits;
  for (int k = 0; k <= kDrop; ++k) limits.push_back(k);
  for (int k = kDrop + 1; k < kConfig - 1; k += 97) limits.push_back(k);
  for (int k : {kConfig - 1, kConfig}) limits.push_back(k);
  const Home shape = WriteBackHome();
  const std::string old_drop = Bytes(shape.drop), new_drop = shape.DropWithTimeLeft(253);
  const std::string config = Bytes(shape.config);
  constexpr std::size_t kAtOnce = 8;
  for (std::size_t first = 0; first < limits.size(); first += kAtOnce) {
    std::vector<Home> homes;
    std::vector<std::unique_ptr<Door>> doors;
    for (std::size_t i = first; i < std::min(limits.size(), first + kAtOnce); ++i) {
      homes.push_back(WriteBackHome());
      doors.push_back(std::make_unique<Door>(
          homes.back().dir, std::vector<std::string>{"--fsize=" + std::to_string(limits[i]), LOGONDOOR_PATH, "-N1"},
          homes.back().Env({{"VPC_KEYS", kThreeMinutes}}), "/usr/bin/prlimit"));
    }
    for (std::size_t j = 0; j < doors.size(); ++j) {
      const int limit = limits[first + j];
      SCOPED_TRACE("limit " + std::to_string(limit));
      const bool drop_fits = limit >= kDrop, config_fits = limit >= kConfig;
      ASSERT_EQ(doors[j]->Wait(20000), config_fits ? 0 : 101);
      ASSERT_EQ(FirstDifference(homes[j].Read(homes[j].DropName()), drop_fits ? new_drop : old_drop), "none");
      ASSERT_EQ(FirstDifference(homes[j].Read(homes[j].ConfigName()), config), "none");
    }
  }
}

// A disk that fills part way through the drop file's write-back: the old
// record stays whole, and the door reports the write error.
TEST(LogondoorTest, AWriteBackThatFailsPartWayLeavesTheOldRecord) {
  const int tears[] = {0, 1, 1317, 1318, 1319, 1703};
  for (int at : tears) {
    SCOPED_TRACE("full at byte " + std::to_string(at));
    Home home = WriteBackHome();
    Door door(home.dir, {"-N1"},
              home.Env({{"VPC_KEYS", kThreeMinutes},
                        {"LD_PRELOAD", SHORT_WRITE_PATH},
                        {"SHORT_WRITE_FILE", "/" + home.DropName()},
                        {"SHORT_WRITE_AT", std::to_string(at)}}));
    EXPECT_EQ(door.Wait(20000), 101) << door.Stderr();
    EXPECT_NE(door.Stderr().find("Runtime error 101 at "), std::string::npos) << door.Stderr();
    EXPECT_EQ(FirstDifference(home.Read(home.DropName()), Bytes(home.drop)), "none");
    EXPECT_EQ(FirstDifference(home.Read(home.ConfigName()), Bytes(home.config)), "none");
  }
}

// Ten nodes of one home at once, on the FOSSIL driver and the UART by
// turns: each caller sees his own call, every door file comes back byte for
// byte, and the files the nodes share are left as they were.
TEST(LogondoorTest, TenNodesOfOneHomeAtOnce) {
  constexpr int kNodes = 10;
  const Home shared;
  std::string conferences;
  for (const char* name : {"Conf A", "Conf B", "Conf C"}) {
    kit::ConfRecord conf;
    conf.SetText(kit::conf_record_fields::ConfName, name);
    conferences += Bytes(conf);
  }
  kit::BbsStats stats;
  stats.SetNumber(kit::bbs_stats_fields::TotalCalls, 12345);
  e2e::WriteFile(shared.dir, "CONFER.CFG", conferences);
  e2e::WriteFile(shared.dir, "BBS.DAT", Bytes(stats));
  std::vector<std::string> rows;
  {
    const std::string screen = LogonScreen();
    for (std::size_t at = 0; at < screen.size();) {
      std::size_t end = screen.find("\r\n", at);
      rows.push_back(screen.substr(at, end - at));
      at = end + 2;
    }
  }
  rows[21] = "  @CONFNAME@ / @TOTALSCALLS@";
  std::string logon;
  for (const std::string& row : rows) logon += row + "\r\n";

  std::vector<Home> nodes;
  std::vector<uint16_t> ports;
  std::vector<std::unique_ptr<Door>> doors;
  const int speeds[] = {1440, 1920, 2880, 3840, 5760, 1152, 9600, 2400, 1200, 300};
  for (int n = 0; n < kNodes; ++n) {
    Home node = shared;
    node.node = n;
    node.Remote();
    node.drop.SetText(d::UserName, "CALLER " + std::to_string(n));
    node.drop.SetNumber(d::NodeNr, n);
    node.drop.SetNumber(d::Conference, n % 3 + 1);
    node.drop.SetNumber(d::PortDriver, n % 2 ? 0 : kit::kPortDriverFossil);
    node.config.SetText(b::BoardName, "Board " + std::to_string(n));
    node.config.SetNumber(b::ModemSpeed, speeds[n]);
    node.Write(logon);
    nodes.push_back(node);
    ports.push_back(FreePort());
    doors.push_back(std::make_unique<Door>(shared.dir, std::vector<std::string>{"-N" + std::to_string(n)},
                                           node.Env(CallOn(ports.back(), {{"VPC_SPEED", "real"}})), LOGONDOOR_PATH,
                                           "node" + std::to_string(n) + "-"));
  }
  std::vector<std::unique_ptr<Caller>> callers;
  for (int n = 0; n < kNodes; ++n) callers.push_back(std::make_unique<Caller>(ports[n]));
  for (int n = 0; n < kNodes; ++n) {
    ASSERT_TRUE(callers[n]->ReadUntil("kEy-", 30000)) << n;
    callers[n]->Send("x");
  }
  const char* shown_speeds[] = {"14400", "19200", "28800", "38400", "57600", "115200", "9600", "2400", "1200", "300"};
  for (int n = 0; n < kNodes; ++n) {
    SCOPED_TRACE("node " + std::to_string(n));
    callers[n]->ReadToEnd();
    ASSERT_EQ(doors[n]->Wait(20000), 0) << doors[n]->Stderr();
    CallerScreen seen;
    seen.Feed(callers[n]->Data());
    const std::string name = std::to_string(n);
    EXPECT_EQ(seen.Row(1), "Board " + name + " - node " + name + " for CALLER " + name);
    EXPECT_EQ(seen.Row(10), "  Board ................ Board " + name);
    EXPECT_EQ(seen.Row(12), std::string("  Speed ................ ") + shown_speeds[n]);
    EXPECT_EQ(seen.Row(22), std::string("  Conf ") + static_cast<char>('A' + n % 3) + " / 12345");
    const auto local = doors[n]->Screen();
    ASSERT_EQ(local.size(), 25u);
    for (int y = 1; y <= 25; ++y) EXPECT_EQ(seen.Row(y), Trimmed(local[y - 1])) << "row " << y;
    // A show of some seconds from 9:05:33: the minutes left come back unchanged.
    EXPECT_EQ(FirstDifference(nodes[n].Read(nodes[n].DropName()), Bytes(nodes[n].drop)), "none");
    EXPECT_EQ(FirstDifference(nodes[n].Read(nodes[n].ConfigName()), Bytes(nodes[n].config)), "none");
  }
  EXPECT_EQ(FirstDifference(shared.Read("CONFER.CFG"), conferences), "none");
  EXPECT_EQ(FirstDifference(shared.Read("BBS.DAT"), Bytes(stats)), "none");
  EXPECT_EQ(FirstDifference(shared.Read("Logon.Ans"), logon), "none");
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
  door.Signal(SIGTERM);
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

// The door reads its configuration where the kit does: with CORVANE unset,
// in the current directory. A configuration it may not open (read-only, as
// both opens ask to write) is "not found" on the screen, and the host's
// reason goes to the log.
TEST(LogondoorTest, TheDoorFindsItsOwnConfiguration) {
  {
    SCOPED_TRACE("CORVANE unset");
    Home home;
    home.Write();
    auto env = home.Env({{"VPC_KEYS", "30:Enter"}});
    env.erase("CORVANE");
    unsetenv("CORVANE");
    Door door(home.dir, {"-N1"}, env);
    EXPECT_EQ(door.Wait(10000), 0) << door.Stderr();
    ExpectShowRows(door.Screen(), "07-03-1995 / 09:05.33");
  }
  {
    SCOPED_TRACE("read-only");
    Home home;
    home.Write();
    chmod((home.dir + "/" + home.ConfigName()).c_str(), 0444);
    Door door(home.dir, {"-N1"}, home.Env({{"VPC_KEYS", "30:Enter"}}));
    EXPECT_EQ(door.Wait(10000), 1);
    const std::string text = door.Stderr();
    const std::size_t shown = text.find("FiLE C:\\CORVANE.CF1 NOT FOUND\n");
    EXPECT_NE(shown, std::string::npos) << text;
    EXPECT_NE(text.find("C:\\CORVANE.CF1: the file is read-only", shown), std::string::npos) << text;
  }
}

// What a UART caller was sent, each byte with the PC time at which the
// program put it in the transmitter (from VPC_TRACE's port writes; the
// divisor latch's writes are not data).
struct StampedByte {
  double at_s;
  char byte;
};
std::vector<StampedByte> SentThroughTheUart(const std::string& trace) {
  std::vector<StampedByte> sent;
  bool dlab = false;
  for (const std::string& line : e2e::Lines(trace)) {
    double at = 0;
    unsigned port = 0, value = 0;
    if (std::sscanf(line.c_str(), "%lf out %xh, %xh", &at, &port, &value) != 3) continue;
    if (port == 0x3FB) dlab = value & 0x80;
    if (port == 0x3F8 && !dlab) sent.push_back({at, static_cast<char>(value)});
  }
  return sent;
}

// The show's pauses, in PC time at instant speed: the dots (local only)
// hold the caller's text back five times 100 ms, the banner 1000 ms before
// the logon screen, each blink's step 100 ms.
TEST(LogondoorTest, TheShowsPausesInPcTime) {
  Home home;
  home.Remote();
  home.drop.SetNumber(d::PortDriver, 0);
  home.Write();
  const uint16_t port = FreePort();
  Door door(home.dir, {"-N1"}, home.Env(CallOn(port, {{"VPC_TRACE", home.dir + "/trace.txt"}})));
  Caller caller(port);
  ASSERT_TRUE(caller.ReadUntil("kEy-"));
  caller.Send("x");
  caller.ReadToEnd();
  ASSERT_EQ(door.Wait(10000), 0) << door.Stderr();
  const std::vector<StampedByte> sent = SentThroughTheUart(home.Read("trace.txt"));
  std::string text;
  for (const StampedByte& b : sent) text += b.byte;
  // The gap before the byte at `after` + 1, and the byte where it is.
  auto gap_after = [&](const std::string& what) {
    std::size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at == std::string::npos || at + what.size() >= sent.size()) return -1.0;
    std::size_t last = at + what.size() - 1;
    return sent[last + 1].at_s - sent[last].at_s;
  };
  // The text before each pause takes a few ms of the pause to go out.
  const double dots = gap_after("please Wait\r\n");
  EXPECT_GT(dots, 0.45);
  EXPECT_LE(dots, 0.5);
  const double banner = gap_after("Corvane (R) 7 - Node 1");
  EXPECT_GT(banner, 0.95);
  EXPECT_LE(banner, 1.0);
  // Each value blinks in at its place: written in blue, light blue and
  // white, 100 ms apart, one value after the other, as the caller's
  // terminal shows it between the steps.
  struct Blink {
    int column, row;
    std::string text;
  } blinks[] = {{26, 9, "07-03-1995 / 09:05.33"}, {26, 10, "The Quiet Harbour"}, {26, 12, "28800"},
                {26, 13, "TRUE"}, {26, 14, "TRUE"}, {26, 15, "0"}, {31, 17, "GO!"}, {1, 24, "-pReSs AnY kEy-"}};
  struct Step {
    double at_s;
    int colour;
  };
  std::vector<std::vector<Step>> steps(std::size(blinks));
  CallerScreen screen;
  for (std::size_t i = 0; i < sent.size();) {
    std::size_t end = i;
    while (end < sent.size() && sent[end].at_s == sent[i].at_s) ++end;
    screen.Feed(text.substr(i, end - i));
    for (std::size_t k = 0; k < std::size(blinks); ++k) {
      const Blink& blink = blinks[k];
      const std::string row = screen.Row(blink.row);
      if (row.size() < blink.column - 1 + blink.text.size() ||
          row.compare(blink.column - 1, blink.text.size(), blink.text) != 0)
        continue;
      int colour = screen.PcColour(blink.column, blink.row);
      if (steps[k].empty() || steps[k].back().colour != colour) steps[k].push_back({sent[i].at_s, colour});
    }
    i = end;
  }
  double last_s = -1;
  for (std::size_t k = 0; k < std::size(blinks); ++k) {
    SCOPED_TRACE(blinks[k].text);
    ASSERT_GE(steps[k].size(), 3u);
    EXPECT_EQ(steps[k][0].colour, 1);
    EXPECT_EQ(steps[k][1].colour, 9);
    EXPECT_EQ(steps[k][2].colour, 15);
    for (std::size_t n = 0; n < 3; ++n) {
      if (last_s >= 0) {
        EXPECT_NEAR(steps[k][n].at_s - last_s, 0.1, 0.005) << n;
      }
      last_s = steps[k][n].at_s;
    }
  }
}

// The show's date and time with every field at 10, and at one digit: each
// is padded to two digits, a 10 left as it is.
TEST(LogondoorTest, TheShowsDateAndTimeAreTwoDigitsEach) {
  struct Case {
    const char* clock;
    const char* line;
    const char* blinked;
  } cases[] = {
      {"2010-10-10T10:10:10", "10-10-2010 (10:10.10)", "10-10-2010 / 10:10.10"},
      {"2009-09-09T09:09:09", "09-09-2009 (09:09.09)", "09-09-2009 / 09:09.09"},
      {"1999-12-31T23:59:58", "31-12-1999 (23:59.58)", "31-12-1999 / 23:59.58"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    Home home;
    home.Remote();
    home.Write();
    const uint16_t port = FreePort();
    Door door(home.dir, {"-N1"}, home.Env(CallOn(port, {{"VPC_CLOCK", c.clock}})));
    Caller caller(port);
    ASSERT_TRUE(caller.ReadUntil("kEy-"));
    caller.Send("x");
    caller.ReadToEnd();
    ASSERT_EQ(door.Wait(10000), 0) << door.Stderr();
    EXPECT_EQ(caller.Data().find(std::string(c.line) + "\r\nConnecting Speed: "), 0u);
    const auto screen = door.Screen();
    ASSERT_GE(screen.size(), 9u);
    EXPECT_EQ(Trimmed(screen[8]), std::string("  Date and time ........ ") + c.blinked);
  }
}

// The local show's screen for a configuration changed by `change`.
std::vector<std::string> LocalShowWith(const std::function<void(kit::BbsConfig&)>& change) {
  Home home;
  change(home.config);
  home.Write();
  Door door(home.dir, {"-N1"}, home.Env({{"VPC_KEYS", "30:Enter"}}));
  EXPECT_EQ(door.Wait(10000), 0);
  auto screen = door.Screen();
  screen.resize(25);
  return screen;
}

// Every entry of the speed table, and speeds that only look like one.
TEST(LogondoorTest, TheSpeedTable) {
  const std::pair<int, const char*> cases[] = {
      {1440, "14400"}, {1920, "19200"}, {2880, "28800"}, {3840, "38400"}, {5760, "57600"}, {1152, "115200"},
      {9600, "9600"},  {2400, "2400"},  {0, "0"},         {144, "144"},   {11520, "11520"}, {14400, "14400"},
      {115, "115"},    {57600, "57600"}, {3841, "3841"},
  };
  for (const auto& [speed_field, shown] : cases) {
    const int speed = speed_field;  // a lambda cannot capture a structured binding in every compiler
    SCOPED_TRACE(speed);
    const auto screen = LocalShowWith([speed](kit::BbsConfig& config) { config.SetNumber(b::ModemSpeed, speed); });
    EXPECT_EQ(Trimmed(screen[11]), std::string("  Speed ................ ") + shown);
  }
}

// "TRUE" only for a StatusFlag of exactly 1.
TEST(LogondoorTest, StatusFlagShowsTrueOnlyFor1) {
  for (const auto& [flag_field, shown] : {std::pair{0, "FALSE"}, {1, "TRUE"}, {2, "FALSE"}, {255, "FALSE"}}) {
    const int flag = flag_field;
    SCOPED_TRACE(flag);
    const auto screen = LocalShowWith([flag](kit::BbsConfig& config) { config.SetNumber(b::StatusFlag, flag); });
    EXPECT_EQ(Trimmed(screen[13]), std::string("  Status ............... ") + shown);
  }
}

// Before the logon screen the local screen is cleared and the caller's is
// not: with a logon screen that clears nothing, the caller still sees the
// show's first lines, the sysop sees only the logon screen.
TEST(LogondoorTest, OnlyTheLocalScreenIsClearedBeforeTheLogonScreen) {
  Home home;
  home.Remote();
  std::string logon = LogonScreen();
  logon.erase(0, std::string("\x1b[2J\x1b[H").size());
  home.Write(logon);
  const uint16_t port = FreePort();
  Door door(home.dir, {"-N1"}, home.Env(CallOn(port)));
  Caller caller(port);
  ASSERT_TRUE(caller.ReadUntil("kEy-"));
  caller.Send("x");
  caller.ReadToEnd();
  ASSERT_EQ(door.Wait(10000), 0) << door.Stderr();
  const std::size_t banner = caller.Data().find("Corvane (R) 7 - Node 1");
  ASSERT_NE(banner, std::string::npos);
  EXPECT_EQ(caller.Data().find("\x1b[2J", banner), std::string::npos);
  // The logon screen's first line goes on where the banner stopped.
  CallerScreen seen;
  seen.Feed(caller.Data());
  bool joined = false;
  for (int y = 1; y <= 25; ++y) joined = joined || seen.Row(y) == "Corvane (R) 7 - Node 1The Quiet Harbour - node 1 for JOHN DOE";
  EXPECT_TRUE(joined);
  const auto local = door.Screen();
  ASSERT_GE(local.size(), 2u);
  EXPECT_EQ(Trimmed(local[0]), "The Quiet Harbour - node 1 for JOHN DOE");
  EXPECT_EQ(Trimmed(local[1]), "");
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
    bool remote = false;  // the drop file asks for a remote call on COM1, which has no line
    const char* board = nullptr;  // the board name the show blinks in, when it comes that far
  } cases[] = {
      {0, 15211, 0, false, false, "The Quiet Harbour"},  // no drop file read: local, nothing written back
      {1703, 15211, 0, false},  // short: as good as none
      {1705, 15211, 0, true},   // the first record is read and written back
      {3408, 15211, 0, true},
      {1704, 0, 0, true, false, ""},  // an empty configuration: the door's copy is zero, no board name
      {1704, 15210, 0, true},         // a configuration cut short: the door's read is run-time error 100
      {1704, 15212, 0, true},         // a record and a byte: the same at its second read
      {1704, 30422, 0, true, false, "The Second Record"},  // two records: the door shows the last
      // three: the last is all 'c', its name's length clamped to its room
      {1704, 45633, 0, true, false, "cccccccccccccccccccccccccccccc"},
      // A remote call with either file unusable goes on locally, no port
      // opened (COM1 has no line here: opening it would fail).
      {1703, 15211, 0, false, true},
      {1704, 15210, 0, true, true},
      {1704, 0, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.drop_size) + " / " + std::to_string(c.config_size) + (c.remote ? " remote" : ""));
    Home home;
    if (c.remote) home.Remote();
    std::string drop = Bytes(home.drop), config = Bytes(home.config);
    kit::BbsConfig second = home.config;
    second.SetText(b::BoardName, "The Second Record");
    if (c.config_size >= 2 * 15211) config += Bytes(second);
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
    if (c.board) {
      ASSERT_GE(door.Screen().size(), 10u);
      EXPECT_EQ(Trimmed(door.Screen()[9]), Trimmed(std::string("  Board ................ ") + c.board));
    }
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

// A node configuration held deny-all when a remote call starts: the kit
// goes on locally without opening the port, and the door's own read of it
// finds it held too: "not found", level 1.
TEST(LogondoorTest, AConfigurationHeldAtTheStartMakesTheCallLocal) {
  Home home;
  home.Remote();
  home.Write();
  Holder holder(home, 3000, home.ConfigName());
  ASSERT_TRUE(holder.Holds());
  Door door(home.dir, {"-N1"}, home.Env({{"VPC_KEYS", "30:Enter"}}));
  EXPECT_EQ(door.Wait(10000), 1) << door.Stderr();
  EXPECT_NE(door.Stderr().find("FiLE C:\\CORVANE.CF1 NOT FOUND"), std::string::npos) << door.Stderr();
  EXPECT_EQ(door.Stderr().find("has no line"), std::string::npos) << door.Stderr();
  EXPECT_EQ(FirstDifference(home.Read(home.DropName()), Bytes(home.drop)), "none");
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
