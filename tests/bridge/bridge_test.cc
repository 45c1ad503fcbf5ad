// logondoor-run as a BBS of today runs it: the test plays the BBS. It takes
// the caller's TCP connection, writes DOOR32.SYS naming the socket, and runs
// logondoor-run with the socket inherited; or it puts the caller on the
// door's standard input and output and writes DOOR.SYS. The caller's screen,
// rendered by libvterm in UTF-8 mode, must show the glyphs of the local
// CP437 screen.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pc/crt/cp437.h"
#include "pc/line/charset.h"
#include "pc/line/tests/peer.h"
#include "tests/support/e2e.h"

extern char** environ;

namespace {

constexpr const char* kPrompt = "-pReSs AnY kEy-";

struct BridgeRun {
  int exit_code = -1;
  std::string stderr_text;
  std::vector<std::string> screen;  // the door's local screen at its end
};

// Runs logondoor-run with `caller_fd` (when not -1) as its standard input
// and output, the test's environment less VPC_* plus `env`; every other
// descriptor the test holds without close-on-exec is inherited, as a BBS's
// socket is.
BridgeRun RunBridge(const std::vector<std::string>& args, std::map<std::string, std::string> env, int caller_fd,
                    const std::string& dir, std::atomic<pid_t>* started = nullptr) {
  env["VPC_SCREEN"] = "none";
  env["VPC_SCREEN_DUMP"] = dir + "/screen";
  env["VPC_SPEED"] = "instant";
  env["TMPDIR"] = dir + "/tmp";
  std::filesystem::create_directory(dir + "/tmp");
  std::vector<std::string> strings;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("VPC_", 0) != 0 && std::string_view(*e).rfind("TMPDIR=", 0) != 0)
      strings.push_back(*e);
  for (auto& [k, v] : env) strings.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  for (auto& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = LOGONDOOR_RUN_PATH;
  std::vector<std::string> arg_copies = args;
  argv.push_back(program.data());
  for (auto& a : arg_copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int err = open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = caller_fd >= 0 ? caller_fd : open("/dev/null", O_RDWR);
    dup2(in, 0);
    dup2(in, 1);
    dup2(err, 2);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (started) *started = pid;
  BridgeRun run;
  int status = 0;
  for (int waited = 0;; waited += 5) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (waited > 30000) {
      // The door too, which a killed logondoor-run would leave running.
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  e2e::RunResult files;
  files.dir = dir;
  run.stderr_text = files.ReadFile("stderr.txt");
  run.screen = e2e::Lines(files.ReadFile("screen.txt"));
  return run;
}

// The caller's terminal, in UTF-8 mode.
class Utf8Terminal {
 public:
  Utf8Terminal() {
    vt_ = vterm_new(25, 80);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Utf8Terminal() { vterm_free(vt_); }
  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  // A caller whose terminal speaks CP437: the test's speaks UTF-8.
  void FeedCp437(const std::string& bytes) {
    std::string utf8(bytes.size() * pc::Utf8Encoder::kMaxSize, '\0');
    size_t written = 0;
    pc::Utf8Encoder::Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                            reinterpret_cast<uint8_t*>(utf8.data()), utf8.size(), written);
    utf8.resize(written);
    Feed(utf8);
  }
  // Row y (1-based) as UTF-8, trailing blanks dropped.
  std::string Row(int y) const {
    std::string row;
    for (int x = 0; x < 80; ++x) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen_, VTermPos{y - 1, x}, &cell);
      pc::AppendUtf8(row, cell.chars[0] ? cell.chars[0] : U' ');
    }
    return Trimmed(row);
  }
  static std::string Trimmed(std::string row) { return row.substr(0, row.find_last_not_of(' ') + 1); }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

// Rows 1 to 24 (the 25th holds the cursor after the last line, and the
// local one the show's dots), local and caller's, side by side.
void ExpectSameScreen(const BridgeRun& run, const Utf8Terminal& caller) {
  ASSERT_GE(run.screen.size(), 24u) << run.stderr_text;
  for (int y = 1; y <= 24; ++y) EXPECT_EQ(caller.Row(y), Utf8Terminal::Trimmed(run.screen[y - 1])) << "row " << y;
}

bool NoWorkingDirsLeft(const std::string& dir) {
  return std::filesystem::is_empty(dir + "/tmp");
}

std::string Door32(int kind, const std::string& handle, int node = 2) {
  return std::to_string(kind) + "\r\n" + handle + "\r\n38400\r\nBridge BBS\r\n7\r\nAnn Smith\r\nAnnie\r\n100\r\n45\r\n1\r\n" +
         std::to_string(node) + "\r\n";
}

TEST(BridgeTest, TelnetCallerOnAnInheritedSocketSeesTheShowInUtf8) {
  std::string dir = e2e::MakeWorkDir();
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, 1);
  socklen_t size = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The BBS's end: inherited by the door, so no close-on-exec.
  int bbs_end = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(bbs_end, 3);
  e2e::WriteFile(dir, "DOOR32.SYS", Door32(2, std::to_string(bbs_end)));

  std::atomic<bool> door_ended{false};
  pc::test::TelnetClient client(caller, /*binary=*/true);
  std::thread caller_side([&] {
    bool pressed = false;
    while (!door_ended) {
      client.Pump(20);
      if (!pressed && client.data.find(kPrompt) != std::string::npos) {
        client.Send("x");
        pressed = true;
      }
    }
    client.Pump(200);
  });
  BridgeRun run = RunBridge({"--door32", dir + "/DOOR32.SYS", "--home", EXAMPLES_DIR, "--charset", "utf8"}, {}, -1, dir);
  door_ended = true;
  caller_side.join();
  close(bbs_end);
  close(caller);
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  Utf8Terminal screen;
  screen.Feed(client.data);
  ExpectSameScreen(run, screen);
  EXPECT_TRUE(screen.Row(11).starts_with("  \u2551 Caller ............. Annie ")) << screen.Row(11);
  EXPECT_NE(client.data.find("\u2554\u2550\u2550"), std::string::npos);  // the frame, as UTF-8
  EXPECT_TRUE(NoWorkingDirsLeft(dir));
}

// The BBS ends the door by a signal to the program it started: the door
// hears it (a hang-up drops the carrier: 99; SIGTERM is a break: 255), and
// logondoor-run ends with the door's level and leaves nothing behind.
TEST(BridgeTest, SignalsToTheLauncherReachTheDoor) {
  struct Case {
    int signal_number;
    int level;
  } cases[] = {{SIGHUP, 99}, {SIGTERM, 255}};
  for (const Case& c : cases) {
    std::string dir = e2e::MakeWorkDir();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    fcntl(pair[0], F_SETFD, FD_CLOEXEC);
    e2e::WriteFile(dir, "DOOR32.SYS", Door32(2, std::to_string(pair[1])));
    std::atomic<pid_t> launcher{0};
    std::atomic<bool> door_ended{false};
    std::thread caller_side([&] {
      std::string received;
      bool sent = false;
      while (!door_ended) {
        received += pc::test::ReadFor(pair[0], 20);
        if (!sent && launcher > 0 && received.find(kPrompt) != std::string::npos) {
          kill(launcher, c.signal_number);
          sent = true;
        }
      }
    });
    BridgeRun run = RunBridge({"--door32", dir + "/DOOR32.SYS", "--home", EXAMPLES_DIR}, {}, -1, dir, &launcher);
    door_ended = true;
    caller_side.join();
    close(pair[0]);
    close(pair[1]);
    EXPECT_EQ(run.exit_code, c.level) << c.signal_number << ": " << run.stderr_text;
    EXPECT_TRUE(NoWorkingDirsLeft(dir)) << c.signal_number;
  }
}

TEST(BridgeTest, CallerOnStdioWithDoorSysSeesTheShowInCp437) {
  std::string dir = e2e::MakeWorkDir();
  std::string door_sys;
  for (const char* line :
       {"COM1:", "19200", "8", "3", "19200", "Y", "Y", "Y", "Y", "Ann Smith", "Port Town", "555 0100",
        "555 0199", "PW", "110", "1456", "03/14/95", "7560", "126", "GR", "23", "Y", "A", "1", "01/01/99",
        "1", "Z", "31", "207", "0", "9999", "10/22/70", "C:\\BBS", "C:\\BBS", "Sam Sysop", "Annie",
        "00:05", "Y", "N", "Y", "14", "10", "07/07/95", "14:32", "07:30", "9999", "0", "23456", "76329",
        "A comment", "10", "283"})
    door_sys += std::string(line) + "\r\n";
  e2e::WriteFile(dir, "DOOR.SYS", door_sys);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  std::atomic<bool> door_ended{false};
  std::string received;
  std::thread caller_side([&] {
    bool pressed = false;
    while (true) {
      std::string got = pc::test::ReadFor(pair[0], 20);
      received += got;
      if (!pressed && received.find(kPrompt) != std::string::npos) {
        pc::test::WriteAll(pair[0], "x");
        pressed = true;
      }
      if (door_ended && got.empty()) break;
    }
  });
  BridgeRun run = RunBridge({"--doorsys", dir + "/DOOR.SYS", "--home", EXAMPLES_DIR}, {}, pair[1], dir);
  door_ended = true;
  caller_side.join();
  close(pair[0]);
  close(pair[1]);
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  // CP437 on the wire: the frame's bytes as they are.
  EXPECT_NE(received.find("\xc9\xcd\xcd"), std::string::npos);
  Utf8Terminal screen;
  screen.FeedCp437(received);
  ExpectSameScreen(run, screen);
  EXPECT_TRUE(screen.Row(22).starts_with("  \u25a0 Calling from . Port Town ")) << screen.Row(22);
  EXPECT_TRUE(NoWorkingDirsLeft(dir));
}

// DOOR32.SYS kind 1: the handle is the caller's serial line, here a pty's
// terminal side; the door opens that device as a tty: line.
TEST(BridgeTest, SerialCallerOnATerminalHandle) {
  std::string dir = e2e::MakeWorkDir();
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  e2e::WriteFile(dir, "DOOR32.SYS", Door32(1, std::to_string(slave), 3));
  std::atomic<bool> door_ended{false};
  std::string received;
  std::thread caller_side([&] {
    bool pressed = false;
    while (true) {
      std::string got = pc::test::ReadFor(master, 20);
      received += got;
      if (!pressed && received.find(kPrompt) != std::string::npos) {
        pc::test::WriteAll(master, "x");
        pressed = true;
      }
      if (door_ended && got.empty()) break;
    }
  });
  BridgeRun run = RunBridge({"--door32", dir + "/DOOR32.SYS", "--home", EXAMPLES_DIR}, {}, -1, dir);
  door_ended = true;
  caller_side.join();
  close(slave);
  close(master);
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  Utf8Terminal screen;
  screen.FeedCp437(received);
  ExpectSameScreen(run, screen);
  EXPECT_TRUE(screen.Row(11).starts_with("  \u2551 Caller ............. Annie ")) << screen.Row(11);
}

// A package that runs doors on a pty: stdio is a terminal in its cooked
// mode. The caller's key must reach the door at once and not be echoed.
TEST(BridgeTest, StdioOnAPtyIsASerialLineWhileTheDoorRuns) {
  std::string dir = e2e::MakeWorkDir();
  std::string door_sys;
  for (int n = 1; n <= 52; ++n) door_sys += (n == 1 ? "COM1:" : n == 20 ? "GR" : n == 10 ? "Ann Smith" : "0") + std::string("\r\n");
  e2e::WriteFile(dir, "DOOR.SYS", door_sys);
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  termios before{};
  tcgetattr(slave, &before);
  ASSERT_TRUE(before.c_lflag & ECHO);
  std::atomic<bool> door_ended{false};
  std::string received;
  std::thread caller_side([&] {
    bool pressed = false;
    while (true) {
      std::string got = pc::test::ReadFor(master, 20);
      received += got;
      if (!pressed && received.find(kPrompt) != std::string::npos) {
        pc::test::WriteAll(master, "~");
        pressed = true;
      }
      if (door_ended && got.empty()) break;
    }
  });
  BridgeRun run = RunBridge({"--doorsys", dir + "/DOOR.SYS", "--home", EXAMPLES_DIR}, {}, slave, dir);
  door_ended = true;
  caller_side.join();
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_NE(received.find(kPrompt), std::string::npos);
  EXPECT_EQ(received.find('~'), std::string::npos);
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  close(slave);
  close(master);
}

// charset=utf8 belongs to the line, so the door's caller gets the same
// glyphs through the FOSSIL driver (node 2 of the sample home) and through
// the UART layer (node 3).
TEST(BridgeTest, Utf8CallerThroughEitherDeviceLayer) {
  for (int node : {2, 3}) {
    std::string dir = e2e::MakeWorkDir();
    for (std::string name : std::vector<std::string>{"Logon.Ans", "CONFER.CFG", "BBS.DAT", "CRVDOOR.DA" + std::to_string(node),
                             "CORVANE.CF" + std::to_string(node)}) {
      e2e::RunResult example;
      example.dir = EXAMPLES_DIR;
      e2e::WriteFile(dir, name, example.ReadFile(name));
    }
    uint16_t port = pc::test::FreePort();
    std::string received;
    std::thread caller_side([&] {
      int fd = -1;
      for (int i = 0; i < 500 && fd < 0; ++i) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
          close(fd);
          fd = -1;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      while (fd >= 0) {
        std::string got = pc::test::ReadFor(fd, 5000, 1);
        if (got.empty()) break;
        received += got;
        if (received.find(kPrompt) != std::string::npos && got.find(kPrompt) != std::string::npos)
          pc::test::WriteAll(fd, "x");
      }
      if (fd >= 0) close(fd);
    });
    auto run = e2e::RunProgram(LOGONDOOR_PATH, {"-N" + std::to_string(node)},
                               {{"VPC_DRIVE_C", dir},
                                {"CORVANE", "C:\\"},
                                {"VPC_SPEED", "instant"},
                                {"VPC_FOSSIL", node == 3 ? "off" : "on"},
                                {"VPC_COM1", "tcp-listen:" + std::to_string(port) + ",charset=utf8"}},
                               std::chrono::seconds(30), dir);
    caller_side.join();
    EXPECT_EQ(run.exit_code, 0) << node << ": " << run.stderr_text;
    Utf8Terminal screen;
    screen.Feed(received);
    BridgeRun local;
    local.screen = run.screen_txt;
    local.stderr_text = run.stderr_text;
    ExpectSameScreen(local, screen);
    EXPECT_NE(received.find("\u2554\u2550"), std::string::npos) << node;
  }
}

TEST(BridgeTest, LocalCallPlaysOnTheLocalScreen) {
  std::string dir = e2e::MakeWorkDir();
  e2e::WriteFile(dir, "DOOR32.SYS", Door32(0, "0", 1));
  BridgeRun run = RunBridge({"--door32", dir + "/DOOR32.SYS", "--home", EXAMPLES_DIR}, {{"VPC_KEYS", "5:Enter"}}, -1, dir);
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  ASSERT_GE(run.screen.size(), 24u);
  EXPECT_TRUE(run.screen[10].starts_with("  \u2551 Caller ............. Annie ")) << run.screen[10];
  EXPECT_EQ(run.screen[23].substr(0, 15), kPrompt);
  EXPECT_TRUE(NoWorkingDirsLeft(dir));
}

// A bad drop file or command line: one line, status 2, and no door runs.
TEST(BridgeTest, HelpIsTheUsageOnStandardOutput) {
  for (const char* flag : {"--help", "-h"}) {
    e2e::RunResult run = e2e::RunProgram(LOGONDOOR_RUN_PATH, {flag}, {});
    EXPECT_EQ(run.exit_code, 0) << flag;
    EXPECT_EQ(run.stdout_text.rfind("usage: logondoor-run (--door32 PATH | --doorsys PATH) [--home DIR]", 0), 0u)
        << run.stdout_text;
    EXPECT_NE(run.stdout_text.find("--telnet"), std::string::npos);
    EXPECT_EQ(run.stderr_text, "");
  }
}

TEST(BridgeTest, BadDropFilesRunNothing) {
  std::string dir = e2e::MakeWorkDir();
  struct Case {
    std::string door32;
    std::vector<std::string> more;
    std::string message;
  } cases[] = {
      {Door32(2, "5; touch /tmp/x"), {}, "DOOR32.SYS: line 2: '5; touch /tmp/x' is not a number"},
      {Door32(2, "987"), {}, "DOOR32.SYS: line 2: handle 987 is not an open descriptor of this process"},
      {Door32(4, "5"), {}, "DOOR32.SYS: line 1: 4 is not 0 to 2"},
      {Door32(0, "0", 12), {}, "DOOR32.SYS: node 12 has no -N switch (0 to 9); give --node"},
      {Door32(0, "0"), {"--charset", "latin1"}, "logondoor-run: --charset takes cp437 or utf8"},
      {Door32(0, "0"), {"--node", "10"}, "logondoor-run: --node takes a node number 0 to 9"},
  };
  for (const Case& c : cases) {
    e2e::WriteFile(dir, "DOOR32.SYS", c.door32);
    std::vector<std::string> args = {"--door32", dir + "/DOOR32.SYS", "--home", EXAMPLES_DIR};
    args.insert(args.end(), c.more.begin(), c.more.end());
    BridgeRun run = RunBridge(args, {}, -1, dir);
    EXPECT_EQ(run.exit_code, 2) << c.message;
    EXPECT_NE(run.stderr_text.find(c.message), std::string::npos) << run.stderr_text;
    EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), c.more.empty() ? 1 : 4)
        << run.stderr_text;
    EXPECT_TRUE(run.screen.empty()) << c.message;
    EXPECT_TRUE(NoWorkingDirsLeft(dir));
  }
}

}  // namespace
