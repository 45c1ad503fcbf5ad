// The scripts a newcomer runs first, run as a newcomer does: in a terminal
// (a pty), each within a time bound. What they refuse, they refuse before
// any setup or build, so none of these builds anything; the one that plays
// the door plays it on this tree as it is built.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pc/line/tests/caller_terminal.h"
#include "pc/line/tests/peer.h"
#include "tests/support/e2e.h"

namespace {

const std::string kRoot = SOURCE_DIR;

// A port that is taken: something listens on it.
class TakenPort {
 public:
  TakenPort() : fd_(pc::test::LoopbackListener(port_)) {}
  ~TakenPort() { close(fd_); }
  uint16_t Port() const { return port_; }

 private:
  uint16_t port_ = 0;
  int fd_;
};

// Runs `command` with bash in a pty; `drawn` gets what it wrote there.
e2e::RunResult RunInTerminal(const std::string& command, std::string& drawn,
                             const std::map<std::string, std::string>& env = {}) {
  return e2e::RunOnTerminal("/bin/bash", {"-c", command}, env,
                            [&](int& master) { e2e::ReadUntil(master, "", drawn); },
                            std::chrono::seconds(20));
}

TEST(ScriptsTest, RefuseBeforeSettingUpOrBuilding) {
  TakenPort taken;
  const std::string port = std::to_string(taken.Port());
  const std::string other = std::to_string(taken.Port() + 101);
  // 2^64 + the taken port (2^64 is 18446744073709551616; no carry out of
  // its last nine digits for a port).
  const std::string wraps = "18446744073" + std::to_string(709551616u + taken.Port());
  struct Case {
    std::string command;
    std::string message;  // the start of what it says on standard error
  } cases[] = {
      {"./run.sh </dev/null",
       "run.sh: the local logon needs a terminal to play on; ./run.sh --telnet plays it to a caller\n"},
      {"./run.sh --telnet " + port, "run.sh: port " + port + " is taken; pick another, as in ./run.sh --telnet " + other + "\n"},
      {"./run.sh --uart " + port + " --utf8",
       "run.sh: port " + port + " is taken; pick another, as in ./run.sh --uart " + other + "\n"},
      {"./run.sh --telnet 70000", "run.sh: a port is 1 to 65535, not 70000\n"},
      // Shell arithmetic, which wraps at 2^64, would see the taken port.
      {"./run.sh --telnet " + wraps, "run.sh: a port is 1 to 65535, not " + wraps + "\n"},
      {"./run.sh --cp437", "run.sh: --cp437 needs --telnet or --uart\n"},
      {"./test.sh --bogus", "test.sh: unknown argument '--bogus'\n  ./test.sh "},
      {"./test.sh --help extra", "test.sh: unknown argument 'extra'\n"},
      {"./setup.sh -v", "setup.sh: unknown argument '-v'\n  ./setup.sh "},
  };
  for (const Case& c : cases) {
    std::string drawn;
    auto run = RunInTerminal("cd '" + kRoot + "' && " + c.command, drawn);
    EXPECT_FALSE(run.timed_out) << c.command;
    EXPECT_EQ(run.exit_code, 2) << c.command;
    EXPECT_TRUE(run.stderr_text.starts_with(c.message)) << c.command << "\n" << run.stderr_text;
    // Nothing announced, set up or built.
    EXPECT_EQ(drawn, "") << c.command;
  }
}

TEST(ScriptsTest, HelpIsTheUsageAlone) {
  for (const char* script : {"run.sh", "test.sh", "setup.sh"}) {
    std::string drawn;
    auto run = RunInTerminal("'" + kRoot + "/" + script + "' --help", drawn);
    EXPECT_EQ(run.exit_code, 0) << script;
    EXPECT_EQ(run.stderr_text, "") << script;
    EXPECT_NE(drawn.find(std::string("./") + script), std::string::npos) << script << "\n" << drawn;
    EXPECT_EQ(drawn.find("building"), std::string::npos) << script;
  }
}

// The build display of setup.sh and test.sh, around commands that print
// what make prints: nothing for a build that is up to date, one line naming
// the tree, rewritten in place while one builds (said once where standard
// output is no terminal), and the build's own output, with its status, when
// it fails.
TEST(ScriptsTest, BuildShowsOneLineOrNothingOrItsOwnOutput) {
  const std::string quiet = "cd '" + kRoot + "' && . cmake/quiet-build.sh && quiet_build ";
  const std::string up_to_date = "0 build printf '%s\\n' '[ 40%] Built target a' '[100%] Built target b'";
  const std::string builds = "0 build-san printf '%s\\n' '[ 10%] Building CXX object a.o' '[ 40%] Built target a' "
                             "'[ 90%] Linking CXX executable b'";
  const std::string fails =
      "0 build bash -c \"echo '[ 10%] Building CXX object a.o'; echo 'a.cc:1: error: no' >&2; exit 3\"";
  std::string drawn;
  auto run = RunInTerminal(quiet + up_to_date, drawn);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(drawn, "");
  EXPECT_EQ(run.stderr_text, "");

  drawn.clear();
  run = RunInTerminal(quiet + builds, drawn);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.stderr_text, "");
  EXPECT_NE(drawn.find("building in build-san/ ... 10%\r\x1b[Kbuilding in build-san/ ... 90%"), std::string::npos)
      << drawn;
  EXPECT_TRUE(drawn.find("\r\x1b[Kbuilt in build-san/ in ") != std::string::npos && drawn.ends_with(" s\r\n"))
      << drawn;
  EXPECT_EQ(drawn.find('\n'), drawn.size() - 1) << drawn;
  auto piped = e2e::RunProgram("/bin/bash", {"-c", quiet + builds}, {});
  EXPECT_EQ(piped.stdout_text, "building in build-san/ ...\n");

  drawn.clear();
  run = RunInTerminal(quiet + fails, drawn);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.stderr_text, "[ 10%] Building CXX object a.o\na.cc:1: error: no\n");
  auto fresh = e2e::RunProgram("/bin/bash", {"-c", quiet + "1 build true"}, {});
  EXPECT_EQ(fresh.stdout_text, "building in build/ ...\n");
}

// The test display of test.sh, around commands that print what ctest
// prints with --output-on-failure: a passing run is one line with the
// count, a failing one each failed test's own output in full (and none of
// the passing ones'), the count, and where the whole output is.
TEST(ScriptsTest, TestsShowTheCountOrEachFailureInFull) {
  const std::string log = e2e::MakeWorkDir() + "/test-output.log";
  const std::string quiet = "cd '" + kRoot + "' && . cmake/quiet-test.sh && quiet_tests build " + log + " ";
  const std::string passes =
      "printf '%s\\n' 'Test project /b' '    Start 1: A' '1/2 Test #1: A ......   Passed    0.01 sec' "
      "'2/2 Test #2: B ......   Passed    0.02 sec' '' '100% tests passed, 0 tests failed out of 2' '' "
      "'Total Test time (real) =   0.03 sec'";
  const std::string fails =
      "bash -c \"printf '%s\\n' '1/3 Test #1: A ......   Passed    0.01 sec' 'noise of A' "
      "'2/3 Test #2: B ......***Failed    0.02 sec' 'b.cc:9: Failure' 'the reason' "
      "'3/3 Test #3: C ......   Passed    0.01 sec' '' '67% tests passed, 1 tests failed out of 3' '' "
      "'The following tests FAILED:' '\t  2 - B (Failed)'; exit 8\"";

  auto run = e2e::RunProgram("/bin/bash", {"-c", quiet + passes}, {});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.stdout_text.starts_with("100% tests passed, 0 tests failed out of 2 in build/, in "))
      << run.stdout_text;
  EXPECT_EQ(run.stdout_text.find('\n'), run.stdout_text.size() - 1) << run.stdout_text;
  EXPECT_EQ(run.stderr_text, "");

  run = e2e::RunProgram("/bin/bash", {"-c", quiet + fails}, {});
  EXPECT_EQ(run.exit_code, 8);
  EXPECT_EQ(run.stdout_text, "");
  EXPECT_EQ(run.stderr_text,
            "2/3 Test #2: B ......***Failed    0.02 sec\nb.cc:9: Failure\nthe reason\n"
            "67% tests passed, 1 tests failed out of 3\n\nThe following tests FAILED:\n\t  2 - B (Failed)\n"
            "67% tests passed, 1 tests failed out of 3 in build/; the whole output is in " + log + "\n");

  // On a terminal, the progress is one line rewritten in place.
  std::string drawn;
  run = RunInTerminal(quiet + passes, drawn);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(drawn.find('\n'), drawn.size() - 1) << drawn;
}

// A caller on a UTF-8 terminal (libvterm, whose telnet client gives the
// type XTERM) on `port`: presses a key at the door's prompt and returns
// what his terminal shows once the door has closed the connection.
std::string PlayTelnetCall(uint16_t port) {
  int caller = -1;
  for (int i = 0; i < 500 && (caller = pc::test::ConnectTo(port)) < 0; ++i) usleep(10000);
  if (caller < 0) return "";
  pc::test::TelnetClient client(caller, /*binary=*/true, "XTERM");
  pc::test::CallerTerminal terminal(/*utf8=*/true);
  size_t fed = 0;
  bool pressed = false;
  for (int i = 0; i < 500; ++i) {
    client.Pump(20);
    std::string answers = terminal.Feed(client.data.substr(fed));
    fed = client.data.size();
    if (!answers.empty()) client.Send(answers);
    if (!pressed && client.data.find("-pReSs AnY kEy-") != std::string::npos) {
      client.Send("x");
      pressed = true;
    }
    // The door's end closes the connection.
    pollfd p{caller, POLLIN, 0};
    if (pressed && poll(&p, 1, 0) == 1 && recv(caller, nullptr, 0, MSG_PEEK | MSG_DONTWAIT) == 0) break;
  }
  close(caller);
  return terminal.Screen();
}

// ./run.sh --telnet on the built tree: it says how to connect once the port
// is known to be free, and a caller on a UTF-8 terminal gets the sample
// home's frames in UTF-8 without asking for them.
TEST(ScriptsTest, TelnetPlaysTheSampleHomeToACallerInHisCharacterSet) {
  const uint16_t port = pc::test::FreePort();
  const std::string announcement = "Connect with:  telnet 127.0.0.1 " + std::to_string(port);
  std::string drawn, seen;
  auto run = e2e::RunOnTerminal(
      "/bin/bash", {"-c", "'" + kRoot + "/run.sh' --telnet " + std::to_string(port)}, {{"RUN_BUILD_DIR", BUILD_DIR}},
      [&](int& master) {
        e2e::ReadUntil(master, announcement, drawn);
        seen = PlayTelnetCall(port);
        e2e::ReadUntil(master, "logondoor ended", drawn);
        // Until the script has gone: closing the terminal before it exits
        // would hang it up, and it would end by SIGHUP.
        e2e::ReadUntil(master, "", drawn);
      },
      std::chrono::seconds(60));
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_NE(drawn.find(announcement), std::string::npos) << drawn;
  // What run.sh says before the door draws fits a terminal of 80 columns.
  std::string said = drawn.substr(0, std::min(drawn.find('\x1b'), drawn.find("logondoor ended")));
  for (size_t start = 0, end; (end = said.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(said.find_last_not_of("\r\n", end) + 1 - start, 80u) << said.substr(start, end - start);
  }
  EXPECT_NE(drawn.find("logondoor ended with error level 0"), std::string::npos) << drawn;
  EXPECT_NE(seen.find("\u2550\u2550\u2550"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\u2580\u2580\u2580"), std::string::npos) << seen;
}

// Two runs from one tree at once, as a newcomer has them in two terminals:
// a --telnet run waiting for its caller and a --uart run started after it.
// Each plays on a home of its own, so the later run's copy of the home
// leaves the first one's door files alone, and both callers get the show.
TEST(ScriptsTest, TwoRunsAtOncePlayEachOnAHomeOfItsOwn) {
  const uint16_t telnet_port = pc::test::FreePort();
  uint16_t uart_port = pc::test::FreePort();
  while (uart_port == telnet_port) uart_port = pc::test::FreePort();
  std::string first_drawn, second_drawn, first_seen, second_seen;
  e2e::RunResult second;
  auto first = e2e::RunOnTerminal(
      "/bin/bash", {"-c", "'" + kRoot + "/run.sh' --telnet " + std::to_string(telnet_port)},
      {{"RUN_BUILD_DIR", BUILD_DIR}},
      [&](int& first_master) {
        e2e::ReadUntil(first_master, "Connect with:", first_drawn);
        second = e2e::RunOnTerminal(
            "/bin/bash", {"-c", "'" + kRoot + "/run.sh' --uart " + std::to_string(uart_port)},
            {{"RUN_BUILD_DIR", BUILD_DIR}},
            [&](int& second_master) {
              e2e::ReadUntil(second_master, "Connect with:", second_drawn);
              first_seen = PlayTelnetCall(telnet_port);
              e2e::ReadUntil(first_master, "", first_drawn);
              second_seen = PlayTelnetCall(uart_port);
              e2e::ReadUntil(second_master, "", second_drawn);
            },
            std::chrono::seconds(60));
      },
      std::chrono::seconds(90));
  for (const auto* run : {&first, &second}) {
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
  }
  for (const std::string* seen : {&first_seen, &second_seen})
    EXPECT_NE(seen->find("\u2550\u2550\u2550"), std::string::npos) << *seen;
  // Each says where its own door files are.
  auto home_of = [](const std::string& drawn) {
    size_t at = drawn.find("its door files are in ");
    return at == std::string::npos ? std::string() : drawn.substr(at, drawn.find('\r', at) - at);
  };
  EXPECT_NE(home_of(first_drawn), "");
  EXPECT_NE(home_of(first_drawn), home_of(second_drawn));
}

// A terminal smaller than the PC screen is said before the show draws over
// what run.sh says, and a local logon waits for the sysop to make it larger
// or to play it as it is. On a terminal of 24 rows, the door's own word on
// it at the end comes on a line of its own below the show's last row.
TEST(ScriptsTest, ASmallTerminalIsSaidBeforeTheShow) {
  for (const auto& [rows, columns] : {std::pair{20, 60}, std::pair{24, 80}}) {
    const std::string size = std::to_string(columns) + " \u00D7 " + std::to_string(rows);
    std::string drawn;
    auto run = e2e::RunTypedAtTheTerminal(
        "/bin/bash",
        {"-c", "stty rows " + std::to_string(rows) + " cols " + std::to_string(columns) + " && '" + kRoot + "/run.sh'"},
        {{"RUN_BUILD_DIR", BUILD_DIR}, {"VPC_SCREEN", "auto"}},
        [&](int& master) {
          e2e::ReadUntil(master, "press Enter to play it cut", drawn);
          ASSERT_EQ(write(master, "\r", 1), 1);
          e2e::ReadUntil(master, "-pReSs AnY kEy-", drawn);
          ASSERT_EQ(write(master, "x", 1), 1);
          e2e::ReadUntil(master, "", drawn);
        },
        std::chrono::seconds(60));
    EXPECT_EQ(run.exit_code, 0) << size << "\n" << run.stderr_text;
    const std::string said = "run.sh: this terminal is " + size + "; the PC screen needs 80 \u00D7 25";
    EXPECT_LT(drawn.find(said), drawn.find('\x1b')) << drawn;
    if (rows != 24) continue;
    pc::test::CallerTerminal terminal(/*utf8=*/true, rows, columns);
    terminal.Feed(drawn);
    std::string after_show;
    for (int y = 1; y <= rows; ++y)
      if (std::string row = terminal.Row(y); row.find("this terminal is 80") != std::string::npos)
        after_show = row.substr(0, row.find_last_not_of(' ') + 1);
    EXPECT_EQ(after_show, "this terminal is " + size + "; the PC screen needs 80 \u00D7 25") << terminal.Screen();
  }
}

}  // namespace
