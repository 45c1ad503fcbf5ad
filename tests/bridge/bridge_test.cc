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
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pc/crt/cp437.h"
#include "pc/line/charset.h"
#include "kit/records.h"
#include "pc/line/tests/caller_terminal.h"
#include "pc/line/tests/peer.h"
#include "tests/support/e2e.h"
#include "tests/support/own_processes.h"

extern char** environ;

namespace {

constexpr const char* kPrompt = "-pReSs AnY kEy-";

struct BridgeRun {
  int exit_code = -1;
  std::string stderr_text;
  std::vector<std::string> screen;  // the door's local screen at its end
};

// logondoor-run's command line and environment as the tests run it: the
// test's environment less VPC_* plus `env`.
struct BridgeCommand {
  std::string program = LOGONDOOR_RUN_PATH;
  std::vector<std::string> strings, arg_copies;
  std::vector<char*> envp, argv;
};

void MakeCommand(BridgeCommand& command, const std::vector<std::string>& args,
                 std::map<std::string, std::string> env, const std::string& dir) {
  env.emplace("VPC_SCREEN", "none");
  env["VPC_SCREEN_DUMP"] = dir + "/screen";
  env["VPC_SPEED"] = "instant";
  env["TMPDIR"] = dir + "/tmp";
  std::filesystem::create_directory(dir + "/tmp");
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("VPC_", 0) != 0 && std::string_view(*e).rfind("TMPDIR=", 0) != 0)
      command.strings.push_back(*e);
  for (auto& [k, v] : env) command.strings.push_back(k + "=" + v);
  for (auto& s : command.strings) command.envp.push_back(s.data());
  command.envp.push_back(nullptr);
  command.arg_copies = args;
  // The caller's terminal in these tests answers no probe: its character
  // set is said, unless a test is about that.
  if (std::find(args.begin(), args.end(), "--charset") == args.end())
    command.arg_copies.insert(command.arg_copies.end(), {"--charset", "cp437"});
  // The sample home in the source tree is read, never counted in or logged
  // to.
  auto home = std::find(args.begin(), args.end(), "--home");
  if (home != args.end() && home + 1 != args.end() && *(home + 1) == EXAMPLES_DIR) {
    command.arg_copies.push_back("--no-count");
    if (std::find(args.begin(), args.end(), "--log") == args.end())
      command.arg_copies.insert(command.arg_copies.end(), {"--log", dir + "/logondoor.log"});
  }
  command.argv.push_back(command.program.data());
  for (auto& a : command.arg_copies) command.argv.push_back(a.data());
  command.argv.push_back(nullptr);
}

// Waits for the launcher's end (killing it, with its group, after 30 s)
// and reads what it left.
BridgeRun WaitForBridge(pid_t pid, const std::string& dir) {
  BridgeRun run;
  int status = 0;
  for (int waited = 0;; waited += 5) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (waited > 30000) {
      // The door too, which a killed logondoor-run would leave running.
      if (!e2e::SignalOwnGroup(pid, SIGKILL)) e2e::SignalOwn(pid, SIGKILL);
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

// Runs logondoor-run with `caller_fd` (when not -1) as its standard input
// and output; every other descriptor the test holds without close-on-exec
// is inherited, as a BBS's socket is.
BridgeRun RunBridge(const std::vector<std::string>& args, std::map<std::string, std::string> env, int caller_fd,
                    const std::string& dir, std::atomic<pid_t>* started = nullptr) {
  BridgeCommand command;
  MakeCommand(command, args, std::move(env), dir);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int err = open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = caller_fd >= 0 ? caller_fd : open("/dev/null", O_RDWR);
    dup2(in, 0);
    dup2(in, 1);
    dup2(err, 2);
    execve(command.program.c_str(), command.argv.data(), command.envp.data());
    _exit(127);
  }
  if (started) *started = pid;
  return WaitForBridge(pid, dir);
}

// A package that runs every door on a pty it makes (forkpty): the launcher
// leads the pty's new session, the package's socket to its caller is
// inherited as descriptor 4, and standard error stays on the package's
// console (stderr.txt here). `package` runs beside the door with the
// master, the package's end of the pty; closing it (and setting it to -1)
// is the package hanging up.
// With `shell`, the launcher is started by a shell that leads the session
// and waits for it, as a door line run through `sh -c` with more after it,
// or as a sysop at a shell runs it.
BridgeRun RunOnPackagePty(const std::vector<std::string>& args, int socket_fd, const std::string& dir,
                          const std::function<void(int& master)>& package, bool shell = false) {
  BridgeCommand command;
  // The package's environment names no screen: the launcher decides.
  MakeCommand(command, args, {{"VPC_SCREEN", "auto"}}, dir);
  std::vector<char*> argv = command.argv;
  std::string sh = "/bin/sh", dash_c = "-c", script = "\"$@\"; exit $?", name = "sh";
  if (shell) argv.insert(argv.begin(), {sh.data(), dash_c.data(), script.data(), name.data()});
  int err = open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // Standard error first: the file may have been opened as descriptor 4.
    dup2(err, 2);
    // dup2 onto itself would keep close-on-exec.
    if (socket_fd == 4) fcntl(4, F_SETFD, 0);
    else if (socket_fd >= 0) dup2(socket_fd, 4);
    execve(argv[0], argv.data(), command.envp.data());
    _exit(127);
  }
  close(err);
  if (pid < 0) return BridgeRun{};
  fcntl(master, F_SETFD, FD_CLOEXEC);
  std::thread side([&] { package(master); });
  BridgeRun run = WaitForBridge(pid, dir);
  side.join();
  if (master >= 0) close(master);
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

// A terminal the BBS handed over comes back as it came: its settings, and
// open to the BBS's next open of it by name (not left exclusive).
void ExpectGivenBack(int fd, const termios& before) {
  termios after{};
  ASSERT_EQ(tcgetattr(fd, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  int exclusive = -1;
  ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
}

std::string Door32(int kind, const std::string& handle, int node = 2) {
  return std::to_string(kind) + "\r\n" + handle + "\r\n38400\r\nBridge BBS\r\n7\r\nAnn Smith\r\nAnnie\r\n100\r\n45\r\n1\r\n" +
         std::to_string(node) + "\r\n";
}

std::vector<std::string> Door32Lines(int kind, const std::string& handle, int node = 2) {
  return {std::to_string(kind), handle, "38400", "Bridge BBS", "7", "Ann Smith", "Annie", "100", "45", "1",
          std::to_string(node)};
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::vector<std::string> DoorSysLines() {
  return {"COM1:", "19200", "8", "3", "19200", "Y", "Y", "Y", "Y", "Ann Smith", "Port Town", "555 0100",
          "555 0199", "PW", "110", "1456", "03/14/95", "7560", "126", "GR", "23", "Y", "A", "1", "01/01/99",
          "1", "Z", "31", "207", "0", "9999", "10/22/70", "C:\\BBS", "C:\\BBS", "Sam Sysop", "Annie",
          "00:05", "Y", "N", "Y", "14", "10", "07/07/95", "14:32", "07:30", "9999", "0", "23456", "76329",
          "A comment", "10", "283"};
}

// A home as a sysop of a BBS package of today sets it up: the sample's
// Logon.Ans, CONFER.CFG and BBS.DAT, no node configuration.
std::string HomeOfToday(const std::string& dir) {
  std::string home = dir + "/home";
  std::filesystem::create_directory(home);
  for (const char* name : {"Logon.Ans", "CONFER.CFG", "BBS.DAT"})
    std::filesystem::copy_file(std::string(EXAMPLES_DIR) + "/" + name, home + "/" + name);
  return home;
}

// The caller at the far end of `fd`: takes all that arrives, presses a key
// at the prompt unless told not to, until Stop() and the line is quiet.
class Caller {
 public:
  explicit Caller(int fd, bool press = true) {
    thread_ = std::thread([this, fd, press] {
      bool pressed = false;
      while (true) {
        std::string got = pc::test::ReadFor(fd, 20);
        {
          std::lock_guard lock(mutex_);
          received_ += got;
          if (received_.find(kPrompt) != std::string::npos) saw_prompt = true;
        }
        if (press && saw_prompt && !pressed) {
          pc::test::WriteAll(fd, "x");
          pressed = true;
        }
        if (stop_ && got.empty()) break;
      }
    });
  }
  ~Caller() {
    if (thread_.joinable()) Stop();
  }
  std::string Stop() {
    stop_ = true;
    thread_.join();
    return received_;
  }
  std::atomic<bool> saw_prompt{false};

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::string received_;
  std::atomic<bool> stop_{false};
};

bool RowHas(const BridgeRun& run, int y, const std::string& text) {
  return run.screen.size() >= static_cast<size_t>(y) && run.screen[y - 1].find(text) != std::string::npos;
}

std::string ScreenText(const BridgeRun& run) {
  std::string all;
  for (const std::string& row : run.screen) all += row + "\n";
  return all;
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
  // The BBS's session as the BBS left it: the door asked the caller for
  // nothing, and the BBS goes on with its connection.
  EXPECT_TRUE(client.negotiations.empty()) << client.negotiations.size() << " negotiations";
  std::string shown = client.data;
  pc::test::WriteAll(bbs_end, "back at the BBS");
  client.Pump(2000, client.data.size() + 15);
  EXPECT_TRUE(client.data.ends_with("back at the BBS"));
  close(bbs_end);
  close(caller);
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  Utf8Terminal screen;
  screen.Feed(shown);
  ExpectSameScreen(run, screen);
  EXPECT_TRUE(screen.Row(11).starts_with("  \u2551 Caller ............. Annie ")) << screen.Row(11);
  EXPECT_NE(client.data.find("\u2554\u2550\u2550"), std::string::npos);  // the frame, as UTF-8
  EXPECT_TRUE(NoWorkingDirsLeft(dir));
}

// The BBS ends the door by a signal to the program it started: the door
// hears it (a hang-up drops the carrier: 99; SIGTERM is a break: 255), and
// logondoor-run ends with the door's level and leaves nothing behind.
//
// What BBS packages and supervisors send goes to the launcher's whole
// process group: the door hears it once, and ends as it does when the
// launcher alone is told.
TEST(BridgeTest, SignalsToTheLauncherReachTheDoor) {
  struct Case {
    int signal_number;
    bool group;
    int level;
  } cases[] = {{SIGHUP, false, 99}, {SIGTERM, false, 255}, {SIGHUP, true, 99},
               {SIGTERM, true, 255}, {SIGINT, true, 255}};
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
          if (c.group) {
            e2e::SignalOwnGroup(launcher, c.signal_number);
          } else {
            e2e::SignalOwn(launcher, c.signal_number);
          }
          sent = true;
        }
      }
    });
    BridgeRun run = RunBridge({"--door32", dir + "/DOOR32.SYS", "--home", EXAMPLES_DIR}, {}, -1, dir, &launcher);
    door_ended = true;
    caller_side.join();
    close(pair[0]);
    close(pair[1]);
    EXPECT_EQ(run.exit_code, c.level) << c.signal_number << (c.group ? " to the group: " : ": ") << run.stderr_text;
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
// terminal side; the door opens that device as a tty: line, and the
// terminal comes back with the settings it came with, however the door
// ends.
TEST(BridgeTest, SerialCallerOnATerminalHandle) {
  struct Case {
    int signal_number;  // 0: the caller presses a key
    int level;
  } cases[] = {{0, 0}, {SIGHUP, 99}, {SIGTERM, 255}};
  for (const Case& c : cases) {
    std::string dir = e2e::MakeWorkDir();
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    termios before{};
    tcgetattr(slave, &before);
    e2e::WriteFile(dir, "DOOR32.SYS", Door32(1, std::to_string(slave), 3));
    std::atomic<pid_t> launcher{0};
    Caller caller(master, c.signal_number == 0);
    std::thread bbs([&] {
      if (c.signal_number == 0) return;
      for (int i = 0; i < 1000 && !caller.saw_prompt; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      e2e::SignalOwn(launcher, c.signal_number);
    });
    BridgeRun run = RunBridge({"--door32", dir + "/DOOR32.SYS", "--home", EXAMPLES_DIR}, {}, -1, dir, &launcher);
    bbs.join();
    std::string received = caller.Stop();
    {
      SCOPED_TRACE(c.signal_number);
      ExpectGivenBack(slave, before);
    }
    close(slave);
    close(master);
    EXPECT_EQ(run.exit_code, c.level) << c.signal_number << ": " << run.stderr_text;
    if (c.signal_number != 0) continue;
    Utf8Terminal screen;
    screen.FeedCp437(received);
    ExpectSameScreen(run, screen);
    EXPECT_TRUE(screen.Row(11).starts_with("  \u2551 Caller ............. Annie ")) << screen.Row(11);
  }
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
      {Door32(2, "987"), {},
       "DOOR32.SYS: line 2: handle '987' is not an open descriptor of this process; give --io stdio when the "
       "caller is on standard input and output, or --connect PORT"},
      {Door32(2, "-1"), {"--io", "handle"}, "DOOR32.SYS: line 2: handle '-1' names no descriptor; give --io stdio"},
      // The handle as the file writes it, and a local call's (descriptor 2
      // is open here) is not taken for the door's line.
      {Door32(2, "0987"), {}, "DOOR32.SYS: line 2: handle '0987' is not an open descriptor"},
      {Door32(0, "2"), {"--io", "handle"},
       "DOOR32.SYS: line 2: handle '2' of a local call (line 1 '0') is no line of the door's; give --io stdio"},
      // Standard input here is /dev/null: open, but no caller's line.
      {Door32(1, "0"), {},
       "DOOR32.SYS: line 2: handle '0' is neither a socket nor a terminal; give --io stdio when the caller is on "
       "standard input and output, or --connect PORT"},
      {Door32(4, "5"), {}, "DOOR32.SYS: line 1: 4 is not 0 to 2"},
      {Door32(0, "0", 256), {}, "DOOR32.SYS: line 11: 256 is not 0 to 255"},
      {Door32(0, "0"), {"--charset", "latin1"}, "logondoor-run: --charset takes cp437, utf8 or auto"},
      {Door32(0, "0"), {"--node", "256"}, "logondoor-run: --node takes a node number 0 to 255"},
      {Door32(0, "0"), {"--io", "serial"}, "logondoor-run: --io takes local, stdio or handle"},
      {Door32(0, "0"), {"--connect", "host:0"}, "logondoor-run: --connect takes [HOST:]PORT, a port 1 to 65535"},
      {Door32(0, "0"), {"--time-limit", "-3"}, "logondoor-run: --time-limit takes minutes (more than 0) or off"},
      {Door32(0, "0"), {"--board-name", "\x1b]0;Owl\x07"}, "logondoor-run: --board-name holds no control characters"},
  };
  for (const Case& c : cases) {
    e2e::WriteFile(dir, "DOOR32.SYS", c.door32);
    std::vector<std::string> args = {"--door32", dir + "/DOOR32.SYS", "--home", EXAMPLES_DIR};
    args.insert(args.end(), c.more.begin(), c.more.end());
    BridgeRun run = RunBridge(args, {}, -1, dir);
    EXPECT_EQ(run.exit_code, 2) << c.message;
    EXPECT_NE(run.stderr_text.find(c.message), std::string::npos) << run.stderr_text;
    // A bad command line is its message and the usage's eight lines.
    bool usage = c.message.starts_with("logondoor-run: ");
    EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), usage ? 8 : 1)
        << run.stderr_text;
    EXPECT_TRUE(run.screen.empty()) << c.message;
    EXPECT_TRUE(NoWorkingDirsLeft(dir));
  }
}

// The texts a package writes are the BBS's record of its user, with larger
// rooms than the door's: each is cut to its field, named once on standard
// error, and the call plays. --board-name gives the board's name where
// DOOR32.SYS line 4 names the BBS's software.
TEST(BridgeTest, LongTextsAreCutAndTheCallPlays) {
  struct Case {
    std::string what;
    bool door32;
    std::vector<std::string> more;
    std::string cut;    // "" : nothing cut
    std::string board;  // the board's name on the local screen
  } cases[] = {
      {"door32", true, {}, "cut to the door's fields: line 4 (BoardName, 43 characters cut to 30)",
       "Harbour Lights BBS for Linux"},
      {"door32 --board-name", true, {"--board-name", "Harbour Lights"}, "", "Harbour Lights"},
      {"door.sys", false, {}, "cut to the door's fields: line 12 (PhoneNr, 17 characters cut to 15), line 36 "
       "(UserName, 31 characters cut to 30)", ""},
  };
  for (const Case& c : cases) {
    std::string dir = e2e::MakeWorkDir();
    std::string home = HomeOfToday(dir);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    fcntl(pair[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> args;
    if (c.door32) {
      auto lines = Door32Lines(2, std::to_string(pair[1]));
      lines[3] = "Harbour Lights BBS for Linux  Version 3.20a";
      e2e::WriteFile(dir, "DROP", Join(lines));
      args = {"--door32", dir + "/DROP"};
    } else {
      auto lines = DoorSysLines();
      lines[11] = "+1 (555) 010-0000";
      lines[35] = std::string(31, 'a');
      e2e::WriteFile(dir, "DROP", Join(lines));
      args = {"--doorsys", dir + "/DROP"};
    }
    args.insert(args.end(), {"--home", home});
    args.insert(args.end(), c.more.begin(), c.more.end());
    Caller caller(pair[0]);
    BridgeRun run = RunBridge(args, {}, c.door32 ? -1 : pair[1], dir);
    caller.Stop();
    close(pair[0]);
    close(pair[1]);
    EXPECT_EQ(run.exit_code, 0) << c.what << ": " << run.stderr_text;
    if (c.cut.empty()) {
      EXPECT_EQ(run.stderr_text.find("cut to"), std::string::npos) << c.what << ": " << run.stderr_text;
    } else {
      std::string line = "logondoor-run: " + dir + "/DROP: " + c.cut + "\n";
      size_t at = run.stderr_text.find(line);
      EXPECT_NE(at, std::string::npos) << c.what << ": " << run.stderr_text;
      EXPECT_EQ(run.stderr_text.find(line, at + 1), std::string::npos) << c.what << ": said twice";
    }
    if (!c.board.empty()) {
      EXPECT_TRUE(RowHas(run, 6, "a logon for " + c.board)) << c.what << "\n" << ScreenText(run);
    }
  }
}

// The board's name on every drop file: --board-name names it for DOOR.SYS
// too (which has no line for it); without it, or a home's configuration
// that names it, the caller reads DOOR32.SYS line 4, else this machine's
// host name, never a blank, and the sysop is told once (standard error and
// the call's log line) how to name it. A name's control characters never
// reach the caller, and the field that lost them is named once.
TEST(BridgeTest, TheBoardHasANameWhateverTheDropFile) {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::string named_home = e2e::MakeWorkDir();
  {
    // The home's own name, in the installed base's CORVANE.CF.
    std::string home = HomeOfToday(named_home);
    e2e::RunResult example;
    example.dir = EXAMPLES_DIR;
    kit::BbsConfig config;
    std::string bytes = example.ReadFile("CORVANE.CF1");
    ASSERT_EQ(bytes.size(), kit::BbsConfig::kSize);
    std::memcpy(config.data(), bytes.data(), bytes.size());
    config.SetText(kit::bbs_config_fields::BoardName, "Harbour Lights");
    e2e::WriteFile(home, "CORVANE.CF", std::string(reinterpret_cast<const char*>(config.data()), config.kSize));
  }
  auto door32 = Join(Door32Lines(2, "-1"));
  auto with_controls = Door32Lines(2, "-1");
  with_controls[3] = "\x1b[2JBridge\x07 BBS";
  struct Case {
    const char* what;
    bool doorsys;
    std::string door32;
    std::vector<std::string> more;
    std::string home_dir;  // "": a home that names no board
    std::string board;
    std::string unnamed;  // what the sysop is told, "" for nothing
  } cases[] = {
      {"DOOR.SYS, --board-name", true, "", {"--board-name", "Night Owl"}, "", "Night Owl", ""},
      {"DOOR.SYS", true, "", {}, "", host, "(this machine's host name)"},
      {"DOOR.SYS, a home that names the board", true, "", {}, named_home, "Harbour Lights", ""},
      {"DOOR32.SYS", false, door32, {}, "", "Bridge BBS", "(DOOR32.SYS line 4)"},
      {"DOOR32.SYS, --board-name", false, door32, {"--board-name", "Night Owl"}, "", "Night Owl", ""},
      {"DOOR32.SYS, control characters", false, Join(with_controls), {}, "", "[2JBridge BBS", "(DOOR32.SYS line 4)"},
  };
  for (const Case& c : cases) {
    std::string dir = e2e::MakeWorkDir();
    std::string home = c.home_dir.empty() ? HomeOfToday(dir) : c.home_dir + "/home";
    e2e::WriteFile(dir, "DROP", c.doorsys ? Join(DoorSysLines()) : c.door32);
    std::vector<std::string> args = {c.doorsys ? "--doorsys" : "--door32", dir + "/DROP", "--home", home,
                                     "--no-count", "--log", dir + "/logondoor.log"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    fcntl(pair[0], F_SETFD, FD_CLOEXEC);
    fcntl(pair[1], F_SETFD, FD_CLOEXEC);
    Caller caller(pair[0]);
    BridgeRun run = RunBridge(args, {}, pair[1], dir);
    std::string received = caller.Stop();
    close(pair[0]);
    close(pair[1]);
    EXPECT_EQ(run.exit_code, 0) << c.what << ": " << run.stderr_text;
    EXPECT_NE(received.find("Connecting to " + c.board + ", please Wait"), std::string::npos) << c.what;
    EXPECT_TRUE(RowHas(run, 6, "a logon for " + c.board)) << c.what << "\n" << ScreenText(run);
    EXPECT_TRUE(RowHas(run, 10, "Board .............. " + c.board)) << c.what << "\n" << ScreenText(run);
    e2e::RunResult files;
    files.dir = dir;
    std::string log = files.ReadFile("logondoor.log");
    std::string told = "logondoor-run: no board name is set, so callers read \"" + c.board + "\" " + c.unnamed +
                       ": give --board-name NAME, or set BoardName in " + home + "/CORVANE.CF";
    size_t at = run.stderr_text.find(told);
    if (c.unnamed.empty()) {
      EXPECT_EQ(run.stderr_text.find("no board name"), std::string::npos) << c.what << ": " << run.stderr_text;
      EXPECT_EQ(log.find("no board name"), std::string::npos) << c.what << ": " << log;
    } else {
      EXPECT_NE(at, std::string::npos) << c.what << ": " << run.stderr_text;
      EXPECT_EQ(run.stderr_text.find("no board name", at + told.size()), std::string::npos) << c.what << ": said twice";
      EXPECT_NE(log.find("; " + told.substr(std::strlen("logondoor-run: "))), std::string::npos)
          << c.what << ": " << log;
    }
    bool controls = c.door32 == Join(with_controls);
    EXPECT_EQ(received.find("\x1b[2JB"), std::string::npos) << c.what;
    EXPECT_EQ(run.stderr_text.find(dir + "/DROP: control characters dropped: line 4 (BoardName)\n") != std::string::npos,
              controls)
        << c.what << ": " << run.stderr_text;
  }
}

// A package that passes the door only its node number: the README's wrapper
// of one line finds that node's drop file, in lower case as packages of
// today write it, in the package's folder of the node; exec leaves the
// launcher where the package put the wrapper.
TEST(BridgeTest, TheWrapperOfAPackageThatPassesTheNodeNumber) {
  std::string dir = e2e::MakeWorkDir();
  std::string home = HomeOfToday(dir);
  std::filesystem::create_directory(dir + "/node3");
  e2e::WriteFile(dir + "/node3", "door32.sys", Join(Door32Lines(2, "-1", 3)));
  // The README's line, and what every test adds.
  e2e::WriteFile(dir, "door.sh",
                 std::string("exec ") + LOGONDOOR_RUN_PATH + " --door32 \"" + dir + "/node$1/door32.sys\" --home " + home +
                     " --charset cp437 --no-count --log " + dir + "/logondoor.log\n");
  BridgeCommand command;
  MakeCommand(command, {}, {}, dir);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Caller caller(pair[0]);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int err = open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(pair[1], 0);
    dup2(pair[1], 1);
    dup2(err, 2);
    std::string script = dir + "/door.sh";
    execle("/bin/sh", "sh", script.c_str(), "3", nullptr, command.envp.data());
    _exit(127);
  }
  BridgeRun run = WaitForBridge(pid, dir);
  caller.Stop();
  close(pair[0]);
  close(pair[1]);
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_TRUE(caller.saw_prompt);
  EXPECT_TRUE(RowHas(run, 19, "Node ........ 3")) << ScreenText(run);
}

// Packages that run doors on standard input and output: comm type 0 with
// the caller on a socket or on a terminal of another session, comm type 2
// with handle -1. The caller's key reaches the door, and afterwards the
// BBS has its connection back as it was.
TEST(BridgeTest, CallersOnStandardIoPlay) {
  struct Case {
    const char* what;
    int kind;
    const char* handle;
    bool pty;
  } cases[] = {
      {"comm type 0 on a socket", 0, "-1", false},
      {"comm type 0 on a pty of another session", 0, "0", true},
      {"comm type 2, handle -1", 2, "-1", false},
      {"comm type 1, handle -1", 1, "-1", false},
  };
  for (const Case& c : cases) {
    std::string dir = e2e::MakeWorkDir();
    int bbs_end, caller_end;
    if (c.pty) {
      ASSERT_EQ(openpty(&caller_end, &bbs_end, nullptr, nullptr, nullptr), 0);
    } else {
      int pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
      caller_end = pair[0];
      bbs_end = pair[1];
    }
    fcntl(caller_end, F_SETFD, FD_CLOEXEC);
    fcntl(bbs_end, F_SETFD, FD_CLOEXEC);
    e2e::WriteFile(dir, "DOOR32.SYS", Join(Door32Lines(c.kind, c.handle)));
    Caller caller(caller_end);
    BridgeRun run = RunBridge({"--door32", dir + "/DOOR32.SYS", "--home", EXAMPLES_DIR}, {}, bbs_end, dir);
    EXPECT_EQ(run.exit_code, 0) << c.what << ": " << run.stderr_text;
    EXPECT_TRUE(caller.saw_prompt) << c.what;
    pc::test::WriteAll(bbs_end, "back at the BBS");
    std::string received = caller.Stop();
    EXPECT_TRUE(received.ends_with("back at the BBS")) << c.what;
    EXPECT_TRUE(NoWorkingDirsLeft(dir));
    close(caller_end);
    close(bbs_end);
  }
}

// A package that cannot hand a socket over opens a port for the door run
// and puts it on the door line; the door connects back, plays, and its end
// closes the connection. With --telnet the line speaks telnet there but
// starts no negotiation: the session is the BBS's.
TEST(BridgeTest, ConnectBackToThePackagesPort) {
  for (bool telnet : {false, true}) {
    std::string dir = e2e::MakeWorkDir();
    uint16_t listen_port = 0;
    int listener = pc::test::LoopbackListener(listen_port);
    std::string port = std::to_string(listen_port);
    e2e::WriteFile(dir, "DOOR32.SYS", Join(Door32Lines(2, "-1")));
    std::string received;
    bool closed = false;
    std::thread package([&] {
      pollfd waiting{listener, POLLIN, 0};
      if (poll(&waiting, 1, 10000) != 1) return;
      int door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (door < 0) return;
      bool pressed = false;
      while (true) {
        std::string got = pc::test::ReadFor(door, 10000, 1);
        if (got.empty()) break;
        received += got;
        if (!pressed && received.find(kPrompt) != std::string::npos) {
          pc::test::WriteAll(door, "x");
          pressed = true;
        }
      }
      char byte;
      closed = recv(door, &byte, 1, MSG_DONTWAIT) == 0;
      close(door);
    });
    std::vector<std::string> args = {"--door32", dir + "/DOOR32.SYS", "--home", EXAMPLES_DIR, "--connect",
                                     telnet ? "127.0.0.1:" + port : port};
    if (telnet) args.push_back("--telnet");
    BridgeRun run = RunBridge(args, {}, -1, dir);
    package.join();
    close(listener);
    EXPECT_EQ(run.exit_code, 0) << telnet << ": " << run.stderr_text;
    EXPECT_NE(received.find(kPrompt), std::string::npos) << telnet;
    EXPECT_TRUE(closed) << telnet;
    if (telnet) {
      EXPECT_EQ(received.find('\xFF'), std::string::npos) << "the door negotiated";
    }
  }
}

// A BBS that runs on a terminal of its own (its sysop's console) and hands
// the caller over on a socket keeps that terminal while the door runs: the
// door, with no local screen, has nothing to do there, and a BBS whose
// console were another group's would have its reads fail or be stopped.
TEST(BridgeTest, TheBbssOwnTerminalStaysTheBbss) {
  std::string dir = e2e::MakeWorkDir();
  uint16_t port = 0;
  int listener = pc::test::LoopbackListener(port);
  e2e::WriteFile(dir, "DOOR32.SYS", Join(Door32Lines(2, "-1")));
  pid_t foreground = -1, bbs = -2;
  std::string received;
  auto run = e2e::RunOnTerminal(
      LOGONDOOR_RUN_PATH,
      {"--door32", dir + "/DOOR32.SYS", "--home", EXAMPLES_DIR, "--connect", std::to_string(port),
       "--charset", "cp437", "--no-count", "--log", dir + "/logondoor.log"},
      {{"VPC_SCREEN", "none"}, {"VPC_SPEED", "instant"}, {"TMPDIR", dir}},
      [&](int& master) {
        pollfd waiting{listener, POLLIN, 0};
        if (poll(&waiting, 1, 10000) != 1) return;
        int door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        while (received.find(kPrompt) == std::string::npos) {
          std::string got = pc::test::ReadFor(door, 10000, 1);
          if (got.empty()) break;
          received += got;
        }
        foreground = tcgetpgrp(master);
        bbs = tcgetsid(master);
        pc::test::WriteAll(door, "x");
        while (!pc::test::ReadFor(door, 10000, 1).empty()) {
        }
        close(door);
        std::string drawn;
        e2e::ReadUntil(master, "", drawn);
      },
      std::chrono::seconds(30), dir);
  close(listener);
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_NE(received.find(kPrompt), std::string::npos);
  EXPECT_EQ(foreground, bbs) << "the door took the BBS's terminal";
}

// A call that cannot start is told on the package's port too: a package
// that reads nothing of a door's standard error shows its caller why.
TEST(BridgeTest, ARefusalReachesTheCallerOnThePackagesPort) {
  std::string dir = e2e::MakeWorkDir();
  uint16_t port = 0;
  int listener = pc::test::LoopbackListener(port);
  e2e::WriteFile(dir, "DOOR32.SYS", "2\r\n-1\r\n");
  BridgeRun run = RunBridge({"--door32", dir + "/DOOR32.SYS", "--home", EXAMPLES_DIR, "--connect",
                             std::to_string(port)},
                            {}, -1, dir);
  std::string line = "logondoor-run: " + dir + "/DOOR32.SYS: line 3: missing: DOOR32.SYS has 11 lines, this file 2";
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.stderr_text, line + "\n");
  pollfd waiting{listener, POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, 5000), 1);
  int door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_EQ(pc::test::ReadFor(door, 2000), "\r\n" + line + "\r\n");
  close(door);
  close(listener);
}

// A package that runs the door on the caller's own terminal device (comm
// type 1, the handle that terminal, standard output the same device): the
// caller gets the door's CP437 and not the local screen's UTF-8 drawn over
// it, and the terminal comes back with the settings it had.
TEST(BridgeTest, CallerOnItsOwnTerminal) {
  std::string dir = e2e::MakeWorkDir();
  e2e::WriteFile(dir, "DOOR32.SYS", Join(Door32Lines(1, "0")));
  int model_master, model_slave;
  ASSERT_EQ(openpty(&model_master, &model_slave, nullptr, nullptr, nullptr), 0);
  termios fresh{};
  tcgetattr(model_slave, &fresh);
  close(model_master);
  close(model_slave);
  std::string drawn;
  termios after{};
  auto run = e2e::RunOnTerminal(
      LOGONDOOR_RUN_PATH, {"--door32", dir + "/DOOR32.SYS", "--home", EXAMPLES_DIR, "--charset", "cp437", "--no-count", "--log", dir + "/logondoor.log"},
      {{"VPC_SCREEN", "auto"}, {"VPC_SPEED", "instant"}, {"TMPDIR", dir}},
      [&](int& master) {
        e2e::ReadUntil(master, kPrompt, drawn);
        pc::test::WriteAll(master, "x");
        e2e::ReadUntil(master, "", drawn);
        tcgetattr(master, &after);
      },
      std::chrono::seconds(30), dir);
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_GE(std::count(drawn.begin(), drawn.end(), '\xCD'), 110);
  EXPECT_EQ(drawn.find("\u2550"), std::string::npos) << "the local screen reached the caller";
  EXPECT_EQ(after.c_lflag, fresh.c_lflag);
  EXPECT_EQ(after.c_iflag, fresh.c_iflag);
  EXPECT_EQ(after.c_oflag, fresh.c_oflag);
  EXPECT_EQ(after.c_cflag, fresh.c_cflag);
}

// The launcher killed outright (the BBS gone, SIGKILL): the door hears a
// hang-up and ends through its exit chain (99) without the launcher, and a
// terminal that the BBS handed over (the handle of kind 1, or standard I/O
// of DOOR.SYS) comes back with the settings it came with, though the
// launcher is no longer there to put them back; the working directory left
// behind goes at the next run.
TEST(BridgeTest, TheDoorEndsWithItsLauncher) {
  enum class Handed { kSocket, kTerminalHandle, kTerminalStdio };
  for (Handed handed : {Handed::kSocket, Handed::kTerminalHandle, Handed::kTerminalStdio}) {
    SCOPED_TRACE(static_cast<int>(handed));
    std::string dir = e2e::MakeWorkDir();
    int bbs_end, door_end;  // the caller's side and the door's
    if (handed == Handed::kSocket) {
      int pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
      bbs_end = pair[0];
      door_end = pair[1];
    } else {
      ASSERT_EQ(openpty(&bbs_end, &door_end, nullptr, nullptr, nullptr), 0);
    }
    fcntl(bbs_end, F_SETFD, FD_CLOEXEC);
    termios before{};
    bool terminal = handed != Handed::kSocket;
    if (terminal) {
      ASSERT_EQ(tcgetattr(door_end, &before), 0);
    }
    std::vector<std::string> args;
    int stdio = -1;
    if (handed == Handed::kTerminalStdio) {
      fcntl(door_end, F_SETFD, FD_CLOEXEC);
      e2e::WriteFile(dir, "DOOR.SYS", Join(DoorSysLines()));
      args = {"--doorsys", dir + "/DOOR.SYS"};
      stdio = door_end;
    } else {
      e2e::WriteFile(dir, "DOOR32.SYS", Join(Door32Lines(terminal ? 1 : 2, std::to_string(door_end))));
      args = {"--door32", dir + "/DOOR32.SYS"};
    }
    args.insert(args.end(), {"--home", EXAMPLES_DIR});
    // The door, orphaned, becomes this test's child, so its end can be read.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::atomic<pid_t> launcher{0};
    pid_t door = 0;
    Caller caller(bbs_end, /*press=*/false);
    std::thread bbs([&] {
      while (!caller.saw_prompt) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::ifstream children("/proc/" + std::to_string(launcher) + "/task/" + std::to_string(launcher) + "/children");
      children >> door;
      e2e::SignalOwn(launcher, SIGKILL);
    });
    BridgeRun run = RunBridge(args, {}, stdio, dir, &launcher);
    bbs.join();
    ASSERT_GT(door, 0);
    int status = 0;
    // Bounded: a door that outlives its launcher is killed here and fails.
    for (int waited = 0; waitpid(door, &status, WNOHANG) == 0; waited += 10) {
      if (waited > 20000) {
        e2e::SignalOwn(door, SIGKILL);
        waitpid(door, &status, 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    if (terminal) ExpectGivenBack(door_end, before);
    caller.Stop();
    close(bbs_end);
    close(door_end);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 99) << status;
    EXPECT_FALSE(NoWorkingDirsLeft(dir));
    e2e::WriteFile(dir, "BAD.SYS", "9\r\n");
    RunBridge({"--door32", dir + "/BAD.SYS", "--home", EXAMPLES_DIR}, {}, -1, dir);
    EXPECT_TRUE(NoWorkingDirsLeft(dir));
  }
}

// A working directory is in use while its lock is held, whatever its pid
// says: a launcher in another PID namespace that shares TMPDIR (a
// container, a test's) sees every pid of this one as gone, and must not
// take a running call's files away.
TEST(BridgeTest, AWorkingDirectoryInUseIsLeftWhateverItsPid) {
  std::string dir = e2e::MakeWorkDir();
  std::filesystem::create_directory(dir + "/tmp");
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  std::string work = dir + "/tmp/logondoor-run." + std::to_string(gone) + ".abcdef";
  std::filesystem::create_directory(work);
  e2e::WriteFile(work, "CRVDOOR.DA1", "a call's");
  int lock = open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  e2e::WriteFile(dir, "BAD.SYS", "9\r\n");
  RunBridge({"--door32", dir + "/BAD.SYS", "--home", EXAMPLES_DIR}, {}, -1, dir);
  EXPECT_TRUE(std::filesystem::exists(work + "/CRVDOOR.DA1"));
  close(lock);
  RunBridge({"--door32", dir + "/BAD.SYS", "--home", EXAMPLES_DIR}, {}, -1, dir);
  EXPECT_TRUE(NoWorkingDirsLeft(dir));
}

// The door itself killed outright runs no end of its own: the launcher
// gives the terminal back, exclusive mode included, and ends as the door
// did.
TEST(BridgeTest, ATerminalComesBackAfterTheDoorIsKilled) {
  for (bool stdio : {false, true}) {
    SCOPED_TRACE(stdio ? "DOOR.SYS on standard I/O" : "DOOR32.SYS kind 1");
    std::string dir = e2e::MakeWorkDir();
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    std::vector<std::string> args = {"--door32", dir + "/DOOR32.SYS", "--home", EXAMPLES_DIR};
    if (stdio) {
      fcntl(slave, F_SETFD, FD_CLOEXEC);
      e2e::WriteFile(dir, "DOOR.SYS", Join(DoorSysLines()));
      args[0] = "--doorsys";
      args[1] = dir + "/DOOR.SYS";
    } else {
      e2e::WriteFile(dir, "DOOR32.SYS", Join(Door32Lines(1, std::to_string(slave))));
    }
    std::atomic<pid_t> launcher{0};
    Caller caller(master, /*press=*/false);
    std::thread bbs([&] {
      while (!caller.saw_prompt) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      pid_t door = 0;
      std::ifstream children("/proc/" + std::to_string(launcher) + "/task/" + std::to_string(launcher) + "/children");
      children >> door;
      e2e::SignalOwn(door, SIGKILL);
    });
    BridgeRun run = RunBridge(args, {}, stdio ? slave : -1, dir, &launcher);
    bbs.join();
    caller.Stop();
    EXPECT_EQ(run.exit_code, 128 + SIGKILL) << run.stderr_text;
    ExpectGivenBack(slave, before);
    close(slave);
    close(master);
  }
}

// A package that runs the door on a pty it makes (the launcher its
// session's leader), names its own socket to the caller in line 2 of a
// DOOR32.SYS of comm type 0, and closes the pty's master when the caller
// hangs up. The kernel's hang-up then reaches the launcher alone, which
// ends the door as a hang-up: through the door's exit chain (its screen
// dump is written after it), 99, a line on the package's console and in
// the log. Played as the sysop's local logon (--io local) the door has no
// line to lose, and the call still ends as a hang-up; so it does where a
// shell leads the session and the launcher is told nothing (the shell ends
// at the hang-up, and the test reads the launcher's end from its log).
TEST(BridgeTest, TheHangUpOfAPackagesPtyEndsTheCall) {
  struct Case {
    const char* what;
    std::vector<std::string> more;
    bool shell;
    const char* line2;
    const char* logged;
    bool from_caller;  // the log names the caller at the socket's far end
  } cases[] = {
      {"the plain door line", {}, false, "4", "error level 99, the terminal hung up", true},
      {"--io local", {"--io", "local"}, false, "4", "error level 99, the terminal hung up, a local logon", true},
      {"a local logon under a shell", {}, true, "0", "error level 99, the terminal hung up, a local logon", false},
  };
  for (const Case& c : cases) {
    std::string dir = e2e::MakeWorkDir();
    std::string home = HomeOfToday(dir);
    // The package's socket to its caller, who calls from 127.0.0.2.
    int pair[2];
    uint16_t port = 0;
    int listener = pc::test::LoopbackListener(port);
    pair[0] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000002);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ASSERT_EQ(bind(pair[0], reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    ASSERT_EQ(connect(pair[0], reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    pair[1] = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    ASSERT_GE(pair[1], 0);
    e2e::WriteFile(dir, "DOOR32.SYS", Join(Door32Lines(0, c.line2)));
    std::vector<std::string> args = {"--door32", dir + "/DOOR32.SYS", "--home", home, "--charset", "auto"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    std::string received;
    BridgeRun run = RunOnPackagePty(
        args, pair[1], dir,
        [&](int& master) {
          pc::test::CallerTerminal caller(/*utf8=*/false);
          while (received.find(kPrompt) == std::string::npos) {
            std::string got = pc::test::ReadFor(master, 10000, 1);
            if (got.empty()) return;
            received += got;
            if (std::string answer = caller.Feed(got); !answer.empty()) pc::test::WriteAll(master, answer);
          }
          close(master);
          master = -1;
        },
        c.shell);
    close(pair[0]);
    close(pair[1]);
    e2e::RunResult files;
    files.dir = home;
    if (c.shell) {
      // Bounded: a launcher that is never told runs on to the time limit.
      for (int i = 0; i < 1000 && files.ReadFile("logondoor.log").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      files.dir = dir;
      run.stderr_text = files.ReadFile("stderr.txt");
      run.screen = e2e::Lines(files.ReadFile("screen.txt"));
      files.dir = home;
    } else {
      EXPECT_EQ(run.exit_code, 99) << c.what << ": " << run.stderr_text;
    }
    EXPECT_NE(received.find(kPrompt), std::string::npos) << c.what;
    EXPECT_FALSE(run.screen.empty()) << c.what << ": the door did not end through its exit chain";
    EXPECT_NE(run.stderr_text.find("logondoor-run: the terminal hung up; the door ended as a hang-up\n"),
              std::string::npos)
        << c.what << ": " << run.stderr_text;
    EXPECT_NE(files.ReadFile("logondoor.log").find(c.logged), std::string::npos)
        << c.what << ": " << files.ReadFile("logondoor.log");
    EXPECT_EQ(files.ReadFile("logondoor.log").find(", from 127.0.0.2 port ") != std::string::npos, c.from_caller)
        << c.what << ": " << files.ReadFile("logondoor.log");
    EXPECT_TRUE(NoWorkingDirsLeft(dir)) << c.what;
  }
}

// A DOOR32.SYS of comm type 0 on a terminal: the sysop's local logon only
// on the terminal the package itself runs on. A package's pty for its
// caller (the launcher leads its session), or a terminal where the file
// names the package's socket to its caller, carries a caller: the line asks
// the terminal its character set, and a CP437 caller sees the show as the
// local screen has it. A sysop's shell on the package's terminal is the
// local logon, drawn there in UTF-8, and the log says so.
TEST(BridgeTest, ALocalKindOnATerminalIsTheCallersUnlessTheSysopsOwn) {
  struct Case {
    const char* what;
    bool shell;      // a shell leads the session and starts the launcher
    bool socket;     // line 2 names the package's socket (4), else "0"
    bool local;
  } cases[] = {
      {"the package's pty, its socket named", false, true, false},
      {"the package's pty, no socket named", false, false, false},
      {"a shell on the package's pty, its socket named", true, true, false},
      {"the sysop's shell", true, false, true},
  };
  for (const Case& c : cases) {
    std::string dir = e2e::MakeWorkDir();
    std::string home = HomeOfToday(dir);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    e2e::WriteFile(dir, "DOOR32.SYS", Join(Door32Lines(0, c.socket ? "4" : "0")));
    std::string received;
    pc::test::CallerTerminal caller(/*utf8=*/false);
    BridgeRun run = RunOnPackagePty(
        {"--door32", dir + "/DOOR32.SYS", "--home", home, "--charset", "auto"}, c.socket ? pair[1] : -1, dir,
        [&](int& master) {
          bool pressed = false;
          for (std::string got; !(got = pc::test::ReadFor(master, 10000, 1)).empty();) {
            received += got;
            if (std::string answer = caller.Feed(got); !answer.empty()) pc::test::WriteAll(master, answer);
            if (!pressed && received.find(kPrompt) != std::string::npos) {
              pc::test::WriteAll(master, "x");
              pressed = true;
            }
          }
        },
        c.shell);
    close(pair[0]);
    close(pair[1]);
    EXPECT_EQ(run.exit_code, 0) << c.what << ": " << run.stderr_text;
    e2e::RunResult files;
    files.dir = home;
    std::string log = files.ReadFile("logondoor.log");
    EXPECT_EQ(log.find(", a local logon") != std::string::npos, c.local) << c.what << ": " << log;
    if (c.local) {
      EXPECT_NE(received.find("\u2550\u2550"), std::string::npos) << c.what << ": the local screen, in UTF-8";
      continue;
    }
    // The line's question to the terminal comes first.
    const std::string question = "\x1b[6n\xc3\xa9\x1b[6n";
    if (!received.starts_with(question)) {
      ADD_FAILURE() << c.what << ": the terminal was not asked";
      continue;
    }
    EXPECT_EQ(received.find("\u2550"), std::string::npos) << c.what << ": UTF-8 to a CP437 terminal";
    Utf8Terminal screen;
    screen.FeedCp437(received.substr(question.size()));
    SCOPED_TRACE(c.what);
    ExpectSameScreen(run, screen);
  }
}

// A caller who never presses a key has the minutes that the drop file (or
// --time-limit) gives: then the door ends as a hang-up ends it, a caller's
// call and the sysop's local logon alike.
TEST(BridgeTest, TheCallersTimeRunsOut) {
  for (bool local : {false, true}) {
    SCOPED_TRACE(local ? "a local logon" : "a caller on a socket");
    std::string dir = e2e::MakeWorkDir();
    std::string home = HomeOfToday(dir);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    fcntl(pair[0], F_SETFD, FD_CLOEXEC);
    e2e::WriteFile(dir, "DOOR32.SYS", Join(Door32Lines(local ? 0 : 2, local ? "0" : std::to_string(pair[1]))));
    Caller caller(pair[0], /*press=*/false);
    BridgeRun run = RunBridge({"--door32", dir + "/DOOR32.SYS", "--home", home, "--time-limit", "0.02"}, {}, -1, dir);
    caller.Stop();
    close(pair[0]);
    close(pair[1]);
    if (!local) {
      EXPECT_TRUE(caller.saw_prompt);
    }
    EXPECT_EQ(run.exit_code, 99) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find("logondoor-run: the caller's time is up; the door ended as a hang-up\n"),
              std::string::npos)
        << run.stderr_text;
    EXPECT_FALSE(run.screen.empty()) << "the door did not end through its exit chain";
    e2e::RunResult files;
    files.dir = home;
    EXPECT_NE(files.ReadFile("logondoor.log").find(local ? "error level 99, time up, a local logon" : "error level 99, time up"),
              std::string::npos)
        << files.ReadFile("logondoor.log");
  }
}

int32_t TotalCalls(const std::string& home) {
  e2e::RunResult files;
  files.dir = home;
  std::string bytes = files.ReadFile("BBS.DAT");
  int32_t total = 0;
  if (bytes.size() >= 4) std::memcpy(&total, bytes.data(), 4);
  return total;
}

uint16_t TodayCalls(const std::string& home) {
  e2e::RunResult files;
  files.dir = home;
  std::string bytes = files.ReadFile("BBS.DAT");
  uint16_t today = 0;
  if (bytes.size() >= 19) std::memcpy(&today, bytes.data() + 17, 2);
  return today;
}

// Each call is counted in the home's BBS.DAT and logged in its
// logondoor.log: nodes at once lose no count, a file last written on an
// earlier day starts the day's count again, --no-count leaves it alone, and
// a log that cannot be written is said and the call goes on.
TEST(BridgeTest, CallsAreCountedAndLogged) {
  std::string dir = e2e::MakeWorkDir();
  std::string home = HomeOfToday(dir);
  int32_t total = TotalCalls(home);
  uint16_t today = TodayCalls(home);
  constexpr int kNodes = 6;
  std::vector<std::thread> nodes;
  std::vector<BridgeRun> runs(kNodes);
  for (int n = 0; n < kNodes; ++n) {
    std::string node_dir = dir + "/node" + std::to_string(n);
    std::filesystem::create_directory(node_dir);
    e2e::WriteFile(node_dir, "DOOR32.SYS", Join(Door32Lines(0, "0", n + 1)));
    nodes.emplace_back([&, n, node_dir] {
      runs[n] = RunBridge({"--door32", node_dir + "/DOOR32.SYS", "--home", home}, {{"VPC_KEYS", "5:Enter"}}, -1,
                          node_dir);
    });
  }
  for (auto& t : nodes) t.join();
  for (const BridgeRun& run : runs) EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(TotalCalls(home), total + kNodes);
  EXPECT_EQ(TodayCalls(home), today + kNodes);
  // The count the door showed is the one with its own call.
  bool shown = false;
  for (const BridgeRun& run : runs)
    for (int k = 1; k <= kNodes; ++k)
      shown |= RowHas(run, 20, std::to_string(total + k) + " in all, " + std::to_string(today + k) + " today");
  EXPECT_TRUE(shown) << ScreenText(runs[0]);
  e2e::RunResult files;
  files.dir = home;
  std::vector<std::string> log = e2e::Lines(files.ReadFile("logondoor.log"));
  ASSERT_EQ(log.size(), static_cast<size_t>(kNodes));
  for (const std::string& line : log) EXPECT_NE(line.find(" user \"Annie\": error level 0"), std::string::npos) << line;
  EXPECT_NE(log[0].find(" node "), std::string::npos);

  // Yesterday's file: today's count starts again.
  std::filesystem::last_write_time(home + "/BBS.DAT",
                                   std::filesystem::last_write_time(home + "/BBS.DAT") - std::chrono::hours(48));
  e2e::WriteFile(dir, "DOOR32.SYS", Join(Door32Lines(0, "0", 12)));
  BridgeRun run = RunBridge({"--door32", dir + "/DOOR32.SYS", "--home", home}, {{"VPC_KEYS", "5:Enter"}}, -1, dir);
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(TotalCalls(home), total + kNodes + 1);
  EXPECT_EQ(TodayCalls(home), 1);
  run = RunBridge({"--door32", dir + "/DOOR32.SYS", "--home", home, "--no-count"}, {{"VPC_KEYS", "5:Enter"}}, -1, dir);
  EXPECT_EQ(TotalCalls(home), total + kNodes + 1);
  // A log that cannot be written: said once, and the call goes on.
  run = RunBridge({"--door32", dir + "/DOOR32.SYS", "--home", home, "--log", dir}, {{"VPC_KEYS", "5:Enter"}}, -1, dir);
  EXPECT_EQ(run.exit_code, 0);
  std::string said = "logondoor-run: cannot write the call log " + dir + ": Is a directory\n";
  size_t at = run.stderr_text.find(said);
  EXPECT_NE(at, std::string::npos) << run.stderr_text;
  EXPECT_EQ(run.stderr_text.find(said, at + 1), std::string::npos) << run.stderr_text;
  // A call that does not start is logged with its reason.
  e2e::WriteFile(dir, "BAD.SYS", "9\r\n");
  RunBridge({"--door32", dir + "/BAD.SYS", "--home", home}, {}, -1, dir);
  log = e2e::Lines(files.ReadFile("logondoor.log"));
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find(" node ? user \"\": not started: " + dir + "/BAD.SYS: line 2: missing"), std::string::npos)
      << log.back();
}

// A home that cannot serve the call is one line naming the file, status 1,
// before the door starts; a caller on a socket or standard I/O gets that
// line and nothing else.
TEST(BridgeTest, AHomeThatCannotServeIsNamedBeforeTheDoor) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string& dir)> make;  // the home
    std::string file;  // the file named
    std::string why;
  } cases[] = {
      {"no Logon.Ans",
       [](const std::string& dir) {
         std::string home = HomeOfToday(dir);
         std::filesystem::remove(home + "/Logon.Ans");
         return home;
       },
       "/home/Logon.Ans", "No such file or directory"},
      {"no home", [](const std::string& dir) { return dir + "/none"; }, "/none", "No such file or directory"},
      {"a file for a home",
       [](const std::string& dir) {
         e2e::WriteFile(dir, "plain", "x");
         return dir + "/plain";
       },
       "/plain", "not a directory"},
      {"CONFER.CFG is a directory",
       [](const std::string& dir) {
         std::string home = HomeOfToday(dir);
         std::filesystem::remove(home + "/CONFER.CFG");
         std::filesystem::create_directory(home + "/CONFER.CFG");
         return home;
       },
       "/home/CONFER.CFG", "Is a directory"},
      {"a CORVANE.CF that is no configuration",
       [](const std::string& dir) {
         std::string home = HomeOfToday(dir);
         e2e::WriteFile(home, "CORVANE.CF", "short");
         return home;
       },
       "/home/CORVANE.CF", "5 bytes; a BbsConfig is " + std::to_string(kit::BbsConfig::kSize)},
      // One configuration is one record, no byte more: the door would show
      // another record's board than the launcher checked.
      {"a CORVANE.CF of a record and a byte",
       [](const std::string& dir) {
         std::string home = HomeOfToday(dir);
         e2e::WriteFile(home, "CORVANE.CF", std::string(kit::BbsConfig::kSize + 1, 'c'));
         return home;
       },
       "/home/CORVANE.CF",
       std::to_string(kit::BbsConfig::kSize + 1) + " bytes; a BbsConfig is " + std::to_string(kit::BbsConfig::kSize)},
      {"a CORVANE.CF2 of two records",
       [](const std::string& dir) {
         std::string home = HomeOfToday(dir);
         e2e::WriteFile(home, "CORVANE.CF2", std::string(2 * kit::BbsConfig::kSize, 'c'));
         return home;
       },
       "/home/CORVANE.CF2",
       std::to_string(2 * kit::BbsConfig::kSize) + " bytes; a BbsConfig is " + std::to_string(kit::BbsConfig::kSize)},
  };
  for (const Case& c : cases) {
    std::string dir = e2e::MakeWorkDir();
    std::string home = c.make(dir);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    fcntl(pair[0], F_SETFD, FD_CLOEXEC);
    e2e::WriteFile(dir, "DOOR32.SYS", Join(Door32Lines(0, "-1")));
    BridgeRun run = RunBridge({"--door32", dir + "/DOOR32.SYS", "--home", home}, {}, pair[1], dir);
    close(pair[1]);
    std::string received = pc::test::ReadFor(pair[0], 200);
    close(pair[0]);
    std::string line = "logondoor-run: " + dir + c.file + ": " + c.why;
    EXPECT_EQ(run.exit_code, 1) << c.what;
    EXPECT_EQ(run.stderr_text, line + "\n") << c.what;
    EXPECT_EQ(received, "\r\n" + line + "\r\n") << c.what;
    EXPECT_TRUE(run.screen.empty()) << c.what;
  }
}

// Every node number the drop files allow plays; the configuration is the
// home's CORVANE.CF<n> for a one-digit node that has one, else its
// CORVANE.CF, whose empty names the drop file's fill; the show names the
// BBS's own node.
TEST(BridgeTest, EveryNodePlaysWithItsConfiguration) {
  std::string dir = e2e::MakeWorkDir();
  std::string home = HomeOfToday(dir);
  std::filesystem::copy_file(std::string(EXAMPLES_DIR) + "/CORVANE.CF1", home + "/CORVANE.CF1");
  e2e::RunResult example;
  example.dir = EXAMPLES_DIR;
  std::string base = example.ReadFile("CORVANE.CF1");
  ASSERT_EQ(base.size(), kit::BbsConfig::kSize);
  kit::BbsConfig installed;
  std::memcpy(installed.data(), base.data(), base.size());
  installed.SetText(kit::bbs_config_fields::BoardName, "");
  installed.SetText(kit::bbs_config_fields::SysopName, "");
  e2e::WriteFile(home, "CORVANE.CF", std::string(reinterpret_cast<const char*>(installed.data()), installed.kSize));
  kit::BbsConfig node1;
  std::memcpy(node1.data(), base.data(), base.size());
  // Node 9 has one of its own too; node 10 and up have no name of the
  // kind (DOS names end in three letters) and take the general one.
  kit::BbsConfig node9 = node1;
  node9.SetText(kit::bbs_config_fields::BoardName, "Ninth Node BBS");
  e2e::WriteFile(home, "CORVANE.CF9", std::string(reinterpret_cast<const char*>(node9.data()), node9.kSize));
  struct Case {
    int node;
    std::vector<std::string> more;
    std::string board;
    int shown_node;
  } cases[] = {
      {1, {}, node1.BoardName().str(), 1},
      {9, {}, "Ninth Node BBS", 9},
      {10, {}, "Bridge BBS", 10},
      {12, {}, "Bridge BBS", 12},
      {255, {}, "Bridge BBS", 255},
      {3, {"--node", "200"}, "Bridge BBS", 200},
      {11, {"--board-name", "Night Owl"}, "Night Owl", 11},
  };
  for (const Case& c : cases) {
    e2e::WriteFile(dir, "DOOR32.SYS", Join(Door32Lines(0, "0", c.node)));
    std::vector<std::string> args = {"--door32", dir + "/DOOR32.SYS", "--home", home, "--no-count"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    BridgeRun run = RunBridge(args, {{"VPC_KEYS", "5:Enter"}}, -1, dir);
    EXPECT_EQ(run.exit_code, 0) << c.node << ": " << run.stderr_text;
    EXPECT_TRUE(RowHas(run, 6, "a logon for " + c.board)) << c.node << "\n" << ScreenText(run);
    EXPECT_TRUE(RowHas(run, 19, "Node ........ " + std::to_string(c.shown_node))) << c.node << "\n" << ScreenText(run);
    if (c.node != 1 && c.node != 9) {
      EXPECT_TRUE(RowHas(run, 19, "Sysop ........ ")) << ScreenText(run);
    }
  }
}

// DOOR.SYS in its first 31-line form, behind a byte-order mark, on
// standard I/O.
TEST(BridgeTest, DoorSysInItsFirstFormPlays) {
  std::string dir = e2e::MakeWorkDir();
  auto lines = DoorSysLines();
  lines.resize(31);
  lines[0] = "\xEF\xBB\xBF" + lines[0];
  e2e::WriteFile(dir, "DOOR.SYS", Join(lines));
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  fcntl(pair[0], F_SETFD, FD_CLOEXEC);
  Caller caller(pair[0]);
  BridgeRun run = RunBridge({"--doorsys", dir + "/DOOR.SYS", "--home", EXAMPLES_DIR}, {}, pair[1], dir);
  caller.Stop();
  close(pair[0]);
  close(pair[1]);
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_TRUE(caller.saw_prompt);
  EXPECT_TRUE(RowHas(run, 11, "Caller ............. Ann Smith")) << ScreenText(run);
}

// What the door gets, seen by a stand-in door beside a copy of the
// launcher: its switch, and the caller's line with the character set asked
// of the caller's terminal unless said.
TEST(BridgeTest, TheDoorLineTheLauncherWires) {
  std::string dir = e2e::MakeWorkDir();
  std::string bin = dir + "/bin";
  std::filesystem::create_directory(bin);
  std::filesystem::copy_file(LOGONDOOR_RUN_PATH, bin + "/logondoor-run");
  e2e::WriteFile(bin, "logondoor", "#!/bin/sh\necho \"$1 $VPC_COM1\" > \"$SEEN\"\n");
  std::filesystem::permissions(bin + "/logondoor", std::filesystem::perms::owner_all);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  fcntl(pair[0], F_SETFD, FD_CLOEXEC);
  std::string fd = std::to_string(pair[1]);
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> more;
    std::string seen;
  } cases[] = {
      {Door32Lines(2, fd, 12), {}, "-N2 fd:" + fd + ",telnet,charset=auto"},
      {Door32Lines(2, fd, 3), {"--charset", "utf8"}, "-N3 fd:" + fd + ",telnet,charset=utf8"},
      {Door32Lines(2, fd, 3), {"--charset", "cp437"}, "-N3 fd:" + fd + ",telnet"},
      {Door32Lines(2, "-1", 3), {"--connect", "4000", "--telnet"}, "-N3 telnet:127.0.0.1:4000,charset=auto"},
      {Door32Lines(0, "0", 3), {"--io", "stdio"}, "-N3 stdio,charset=auto"},
      {Door32Lines(2, fd, 3), {"--io", "local"}, "-N3 "},
  };
  for (const Case& c : cases) {
    e2e::WriteFile(dir, "DOOR32.SYS", Join(c.lines));
    std::vector<std::string> args = {bin + "/logondoor-run", "--door32", dir + "/DOOR32.SYS", "--home", EXAMPLES_DIR,
                                     "--no-count", "--log", dir + "/logondoor.log"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string seen_path = dir + "/seen";
    std::filesystem::remove(seen_path);
    pid_t pid = fork();
    if (pid == 0) {
      setenv("SEEN", seen_path.c_str(), 1);
      setenv("TMPDIR", dir.c_str(), 1);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    e2e::RunResult files;
    files.dir = dir;
    EXPECT_EQ(files.ReadFile("seen"), c.seen + "\n") << c.seen;
  }
  close(pair[0]);
  close(pair[1]);
}

// Behind a package with a door encoding of its own setting, for a caller
// on a UTF-8 terminal. With CP437 (the packages' default) the package turns
// what the door sends into UTF-8: the door's question to the terminal goes
// through the package too, so the line is measured as a code-page one and
// the frames come out right (not turned twice) with --charset auto. With
// UTF-8 the package reads the door's output as UTF-8: --charset utf8, for a
// terminal that answers late or never would leave auto at CP437, every
// frame glyph then arriving as U+FFFD.
TEST(BridgeTest, BehindAPackageThatTranscodes) {
  struct Case {
    const char* what;
    bool cp437_encoding;  // the package's door encoding: CP437, else UTF-8
    bool answers;         // the caller's terminal answers the question
    const char* charset;
  } cases[] = {
      {"CP437 door encoding", true, true, "auto"},
      {"CP437 door encoding, a silent terminal", true, false, "auto"},
      {"UTF-8 door encoding, a silent terminal", false, false, "utf8"},
  };
  for (const Case& c : cases) {
    std::string dir = e2e::MakeWorkDir();
    e2e::WriteFile(dir, "DOOR.SYS", Join(DoorSysLines()));
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    fcntl(pair[0], F_SETFD, FD_CLOEXEC);
    std::atomic<bool> door_ended{false};
    pc::test::CallerTerminal caller(/*utf8=*/true);
    std::thread package([&] {
      bool pressed = false;
      while (true) {
        std::string got = pc::test::ReadFor(pair[0], 20);
        if (door_ended && got.empty()) break;
        std::string utf8;
        if (c.cp437_encoding) {
          utf8.resize(got.size() * pc::Utf8Encoder::kMaxSize);
          size_t written = 0;
          pc::Utf8Encoder::Encode(reinterpret_cast<const uint8_t*>(got.data()), got.size(),
                                  reinterpret_cast<uint8_t*>(utf8.data()), utf8.size(), written);
          utf8.resize(written);
        } else {
          utf8 = got;
        }
        std::string answer = caller.Feed(utf8);
        if (c.answers && !answer.empty()) pc::test::WriteAll(pair[0], answer);
        if (!pressed && caller.Screen().find(kPrompt) != std::string::npos) {
          pc::test::WriteAll(pair[0], "x");
          pressed = true;
        }
      }
    });
    BridgeRun run = RunBridge({"--doorsys", dir + "/DOOR.SYS", "--home", EXAMPLES_DIR, "--charset", c.charset}, {},
                              pair[1], dir);
    door_ended = true;
    package.join();
    close(pair[0]);
    close(pair[1]);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    ASSERT_GE(run.screen.size(), 24u);
    for (int y = 1; y <= 24; ++y)
      EXPECT_EQ(Utf8Terminal::Trimmed(caller.Row(y)), Utf8Terminal::Trimmed(run.screen[y - 1])) << "row " << y;
    EXPECT_NE(caller.Screen().find("\u2554\u2550\u2550"), std::string::npos) << caller.Screen();
  }
}

// The sysop's Ctrl-Z on the terminal the door has: the job stops as a job,
// the launcher with the door, and goes on when it is continued.
TEST(BridgeTest, TheJobStopsAndGoesOnAsOne) {
  std::string dir = e2e::MakeWorkDir();
  std::string bin = dir + "/bin";
  std::filesystem::create_directory(bin);
  std::filesystem::copy_file(LOGONDOOR_RUN_PATH, bin + "/logondoor-run");
  // A stand-in door that waits for a line of the terminal.
  e2e::WriteFile(bin, "logondoor", "#!/bin/sh\necho ready\nread answer\necho \"got $answer\"\n");
  std::filesystem::permissions(bin + "/logondoor", std::filesystem::perms::owner_all);
  e2e::WriteFile(dir, "DOOR32.SYS", Join(Door32Lines(0, "0")));
  auto state = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
  };
  char stopped = '?';
  std::string drawn;
  auto run = e2e::RunOnTerminal(
      bin + "/logondoor-run",
      {"--door32", dir + "/DOOR32.SYS", "--home", EXAMPLES_DIR, "--no-count", "--log", dir + "/logondoor.log"},
      {{"TMPDIR", dir}},
      [&](int& master) {
        e2e::ReadUntil(master, "ready", drawn);
        pid_t launcher = 0;
        std::ifstream children("/proc/self/task/" + std::to_string(gettid()) + "/children");
        for (pid_t pid; children >> pid;) {
          std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
          std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
          if (text.find("logondoor-run") != std::string::npos) launcher = pid;
        }
        if (launcher == 0) return;
        pc::test::WriteAll(master, "\x1a");
        for (int i = 0; i < 500 && (stopped = state(launcher)) != 'T'; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        e2e::SignalOwn(launcher, SIGCONT);
        pc::test::WriteAll(master, "on\n");
        e2e::ReadUntil(master, "got on", drawn);
        // Not hung up before the end: that would end the door as a hang-up.
        e2e::ReadUntil(master, "", drawn);
      },
      std::chrono::seconds(20), dir);
  EXPECT_EQ(stopped, 'T');
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_NE(drawn.find("got on"), std::string::npos) << drawn;
}

}  // namespace
