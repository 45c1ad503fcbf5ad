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

// ./run.sh --telnet on the built tree: it says how to connect once the port
// is known to be free, and a caller on a UTF-8 terminal (libvterm, whose
// telnet client gives the type XTERM) gets the sample home's frames in
// UTF-8 without asking for them.
TEST(ScriptsTest, TelnetPlaysTheSampleHomeToACallerInHisCharacterSet) {
  const uint16_t port = pc::test::FreePort();
  const std::string announcement = "Connect with:  telnet 127.0.0.1 " + std::to_string(port);
  std::string drawn, seen;
  auto run = e2e::RunOnTerminal(
      "/bin/bash", {"-c", "'" + kRoot + "/run.sh' --telnet " + std::to_string(port)}, {{"RUN_BUILD_DIR", BUILD_DIR}},
      [&](int& master) {
        e2e::ReadUntil(master, announcement, drawn);
        int caller = -1;
        for (int i = 0; i < 500 && (caller = pc::test::ConnectTo(port)) < 0; ++i) usleep(10000);
        if (caller < 0) return;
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
        seen = terminal.Screen();
        close(caller);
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

}  // namespace
