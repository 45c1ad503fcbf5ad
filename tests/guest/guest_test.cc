// The logon show on a telnet port as the system serves it: each
// connection starts `logondoor-run --guest --node auto`, here under
// systemd-socket-activate on a loopback port, with the built programs and
// the sample home.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "pc/line/tests/peer.h"
#include "tests/guest/show_callers.h"
#include "tests/install/show_call.h"
#include "tests/support/e2e.h"

namespace {

namespace fs = std::filesystem;
using show_callers::Activation;
using show_callers::Caller;
using show_callers::Flood;
using show_callers::Server;

// Every file of a tree and its bytes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    if (!entry.is_directory()) bytes << in.rdbuf();
    files[fs::relative(entry.path(), root).string()] = bytes.str();
  }
  return files;
}

// The names of the files that differ between two snapshots.
std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::set<std::string> names;
  for (const auto* files : {&before, &after})
    for (const auto& [name, bytes] : *files)
      if (!before.contains(name) || !after.contains(name) || before.at(name) != after.at(name)) names.insert(name);
  return {names.begin(), names.end()};
}

struct Show {
  std::string dir = e2e::MakeWorkDir();
  Server server;
  bool Start(int nodes, std::vector<std::string> more = {}, Activation activation = Activation::kSocketActivate) {
    fs::create_directory(dir + "/tmp");
    std::vector<std::string> argv = {LOGONDOOR_RUN_PATH, "--guest", "--node", "auto", "--nodes",
                                     std::to_string(nodes), "--run-dir", dir + "/run"};
    argv.insert(argv.end(), more.begin(), more.end());
    return server.Start(argv, {{"TMPDIR", dir + "/tmp"}, {"VPC_SCREEN", "none"}}, dir + "/server.txt", activation);
  }
  std::string Log() const {
    e2e::RunResult files;
    files.dir = dir;
    return files.ReadFile("server.txt");
  }
  std::string CallLog() const {
    e2e::RunResult files;
    files.dir = dir;
    return files.ReadFile("run/logondoor.log");
  }
  // Until the call log holds `text`; true when it came.
  bool WaitForCallLog(const std::string& text) const {
    for (int waited = 0; waited < 1500; ++waited) {
      if (CallLog().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};


const std::string kTimeUp = "\x1b[0m\r\nYour time is up; call again soon.\r\n";

// The lines the activator writes of its own; a call writes none there.
bool ActivatorsLine(const std::string& line) {
  for (const char* start : {"Listening on ", "Communication attempt on ", "Connection from ", "Spawned ", "Execing ",
                            "Child "})
    if (line.starts_with(start)) return true;
  return false;
}

TEST(GuestTest, TwentyCallersOnSixteenNodes) {
  constexpr int kNodes = 16, kCallers = 20;
  const auto home_before = Snapshot(HOME_DIR);
  Show show;
  ASSERT_TRUE(show.Start(kNodes));
  std::vector<std::unique_ptr<Caller>> callers;
  // Each from an address of its own, as callers are.
  auto source = [](int i) { return "127.0.0." + std::to_string(10 + i); };
  for (int i = 0; i < kCallers; ++i) callers.push_back(std::make_unique<Caller>(show.server.port(), source(i)));

  // 16 see the show on nodes of their own; 4 hear that the nodes are busy
  // and are let go.
  std::vector<Caller*> showing;
  std::set<int> nodes;
  int busy = 0;
  for (auto& caller : callers) {
    ASSERT_TRUE(caller->WaitFor([](const Caller& c) { return c.SawPrompt() || (c.Busy() && c.Closed()) || c.Closed(); }))
        << caller->Data() << show.Log();
    if (caller->SawPrompt()) {
      showing.push_back(caller.get());
      nodes.insert(caller->Node());
      // The caller's terminal was asked, and shows UTF-8: the frame's glyphs
      // arrive so.
      EXPECT_NE(caller->Data().find("\u2550\u2550"), std::string::npos);
    } else {
      EXPECT_TRUE(caller->Busy()) << caller->Data();
      EXPECT_EQ(caller->Data(), "All " + std::to_string(kNodes) + " nodes are busy; call again soon.\r\n");
      ++busy;
    }
  }
  ASSERT_EQ(showing.size(), size_t(kNodes)) << show.Log();
  EXPECT_EQ(busy, kCallers - kNodes);
  EXPECT_EQ(nodes.size(), size_t(kNodes));
  EXPECT_EQ(*nodes.begin(), 1);
  EXPECT_EQ(*nodes.rbegin(), kNodes);

  // A caller killed mid-show frees the node for the next caller, who may
  // have to call again while the killed call ends.
  Caller* killed = showing[5];
  int freed = killed->Node();
  killed->Kill();
  std::unique_ptr<Caller> next;
  for (int attempt = 0; attempt < 100; ++attempt) {
    next = std::make_unique<Caller>(show.server.port(), source(kCallers));
    ASSERT_TRUE(next->WaitFor([](const Caller& c) { return c.SawPrompt() || c.Closed(); })) << next->Data();
    if (next->SawPrompt()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(next->SawPrompt()) << show.Log();
  EXPECT_EQ(next->Node(), freed);
  showing[5] = next.get();

  // Everyone else presses a key; each show ends and lets its caller go.
  for (Caller* caller : showing) caller->PressKeyAtPrompt();
  for (Caller* caller : showing) EXPECT_TRUE(caller->WaitFor([](const Caller& c) { return c.Closed(); })) << caller->Node();
  // Every call has ended with 0, but the killed one (a hang-up, 99).
  std::vector<int> codes;
  for (int waited = 0; waited < 500; ++waited) {
    codes = show.server.EndedCodes();
    if (codes.size() >= callers.size() + 1 && std::count(codes.begin(), codes.end(), 99) == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 99), 1) << show.Log();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), static_cast<long>(codes.size()) - 1) << show.Log();
  EXPECT_EQ(Changed(home_before, Snapshot(HOME_DIR)), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(show.dir + "/tmp"));
  // Twenty calls share the activator's standard error (the journal, under
  // the unit): what they write there is whole lines, so that the
  // activator's own start lines of their own.
  for (const std::string& line : e2e::Lines(show.Log()))
    EXPECT_TRUE(line.find("Child ") == std::string::npos || line.starts_with("Child ")) << line;
}

// One address holds 40 silent connections and calls again the moment one
// is dropped: it holds its share of the nodes (a quarter by default) and
// no more, and a caller from another address gets the show, under either
// way of serving it. The log names both, and folds the flood.
TEST(GuestTest, OneAddressKeepsNoOtherCallerOut) {
  for (Activation activation : {Activation::kSocketActivate, Activation::kInetd}) {
    const char* how = activation == Activation::kInetd ? "inetd" : "systemd-socket-activate";
    Show show;
    ASSERT_TRUE(show.Start(16, {}, activation)) << how;
    Flood flood(show.server.port(), "127.0.0.1", 40);
    // Turned away means the flood holds its share.
    ASSERT_TRUE(show.WaitForCallLog(" turned away 127.0.0.1 port ")) << how << show.Log();
    EXPECT_NE(show.CallLog().find(": its address holds 4 of the nodes already\n"), std::string::npos) << show.CallLog();
    Caller caller(show.server.port(), "127.0.0.2");
    ASSERT_TRUE(caller.WaitFor([](const Caller& c) { return c.SawPrompt() || c.Closed(); })) << how;
    EXPECT_TRUE(caller.SawPrompt()) << how << ": " << caller.Data();
    caller.PressKeyAtPrompt();
    EXPECT_TRUE(caller.WaitFor([](const Caller& c) { return c.Closed(); })) << how;
    EXPECT_GT(flood.dropped(), 36) << how;
    EXPECT_TRUE(show.WaitForCallLog("user \"Guest\": error level 0, shown to the end, after ")) << how << show.CallLog();
    EXPECT_NE(show.CallLog().find(" s, from 127.0.0.2 port "), std::string::npos) << how << show.CallLog();
    // Every one of the flood's calls was turned away, in a line a minute at
    // most: its first, and the minutes this took.
    const std::string log = show.CallLog();
    EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 4) << log;
  }
}

// A caller turned away who has typed ahead reads why, and then the
// connection's orderly end: input left unread at the close would make TCP
// reset the connection, and a client that sees the reset may drop the line
// with it. Both ways of being turned away: every node busy, and an address
// that holds its share.
TEST(GuestTest, ACallerTurnedAwayAfterTypingAheadReadsWhyAndAnOrderlyEnd) {
  Show show;
  ASSERT_TRUE(show.Start(1));
  Caller holder(show.server.port(), "127.0.0.1");
  ASSERT_TRUE(holder.WaitFor([](const Caller& c) { return c.SawPrompt(); })) << holder.Data() << show.Log();
  struct Case {
    const char* source;
    std::string line;
  } cases[] = {{"127.0.0.3", "All 1 nodes are busy; call again soon.\r\n"},
               {"127.0.0.1", "Your address has all the calls it may have here; call again soon.\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, c.source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(show.server.port());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    size_t ended = show.server.EndedCodes().size();
    pc::test::WriteAll(fd, std::string(2000, 'x'));
    // The call is over before the caller reads a byte.
    for (int waited = 0; waited < 500 && show.server.EndedCodes().size() == ended; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(n, 0) << std::strerror(errno);
    EXPECT_EQ(got, c.line);
    close(fd);
  }
  holder.PressKeyAtPrompt();
  EXPECT_TRUE(holder.WaitFor([](const Caller& c) { return c.Closed(); }));
}

// A caller who never presses a key, or never reads what the show sends,
// holds the node only until the call's time is up; then the call ends as a
// hang-up (99) and the next caller gets the node.
TEST(GuestTest, TheTimeLimitFreesTheNodeOfACallerWhoDoesNothing) {
  Show show;
  ASSERT_TRUE(show.Start(1, {"--time-limit", "0.1"}));
  for (bool reads : {true, false}) {
    std::unique_ptr<Caller> silent;
    int deaf = -1;
    if (reads) {
      silent = std::make_unique<Caller>(show.server.port());
      ASSERT_TRUE(silent->WaitFor([](const Caller& c) { return c.SawPrompt(); })) << silent->Data();
      EXPECT_TRUE(silent->WaitFor([](const Caller& c) { return c.Closed(); })) << show.Log();
      // Told, in the terminal's own colours, before the close.
      EXPECT_TRUE(silent->Data().ends_with(kTimeUp)) << silent->Data();
    } else {
      // The smallest window the system allows, and nothing read from it.
      deaf = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int size = 1;
      setsockopt(deaf, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(show.server.port());
      ASSERT_EQ(connect(deaf, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      // Such a caller sees no close either (the end waits behind what it
      // never read): the call's own end says it.
      for (int waited = 0; waited < 1500 && show.server.EndedCodes().size() < 3; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Caller next(show.server.port());
    for (int attempt = 0; attempt < 50 && !next.SawPrompt(); ++attempt) {
      next.WaitFor([](const Caller& c) { return c.SawPrompt() || c.Closed(); });
      if (next.Closed()) break;
    }
    EXPECT_TRUE(next.SawPrompt()) << reads << ": " << next.Data() << show.Log();
    EXPECT_EQ(next.Node(), 1);
    next.PressKeyAtPrompt();
    EXPECT_TRUE(next.WaitFor([](const Caller& c) { return c.Closed(); }));
    if (deaf >= 0) close(deaf);
  }
  std::vector<int> codes;
  for (int waited = 0; waited < 500 && codes.size() < 4; ++waited) {
    codes = show.server.EndedCodes();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(codes, (std::vector<int>{99, 0, 99, 0})) << show.Log();
}

// A guest on a socket hears telnet's offers as a telnet listener makes
// them, under either way of serving, before the show: the server will
// suppress go-ahead, so that a plain telnet client leaves its line mode and
// a key at the prompt is taken without Enter, and both sides go binary for
// the show's 8-bit glyphs.
TEST(GuestTest, AGuestOnASocketIsOfferedCharacterMode) {
  for (Activation activation : {Activation::kSocketActivate, Activation::kInetd}) {
    SCOPED_TRACE(activation == Activation::kInetd ? "inetd" : "systemd-socket-activate");
    Show show;
    ASSERT_TRUE(show.Start(1, {"--time-limit", "0.1", "--charset", "cp437"}, activation));
    int caller = -1;
    for (int i = 0; i < 500 && (caller = pc::test::ConnectTo(show.server.port())) < 0; ++i) usleep(10000);
    ASSERT_GE(caller, 0);
    std::string got;
    for (int i = 0; i < 100 && got.find(show_callers::kPrompt) == std::string::npos; ++i)
      got += pc::test::ReadFor(caller, 100);
    close(caller);
    // The commands before the show's first byte.
    std::set<std::string> offered;
    size_t at = 0;
    while (at + 2 < got.size() && got[at] == '\xff') {
      offered.insert(got.substr(at, 3));
      at += 3;
    }
    EXPECT_NE(got.find(show_callers::kPrompt), std::string::npos);
    // WILL SGA, WILL and DO BINARY
    for (const std::string& offer : {std::string("\xff\xfb\x03", 3), std::string("\xff\xfb\x00", 3),
                                     std::string("\xff\xfd\x00", 3)})
      EXPECT_TRUE(offered.contains(offer)) << int(static_cast<unsigned char>(offer[1])) << " "
                                           << int(static_cast<unsigned char>(offer[2]));
  }
}

// Telnet belongs to a TCP connection alone: a guest on a pipe, or on a local
// socket (sshd's session for a client that asked for no pty), reads the show
// with no telnet command in it, and its key ends the show.
TEST(GuestTest, AGuestOffTcpHearsNoTelnet) {
  std::string dir = e2e::MakeWorkDir();
  std::vector<std::string> argv = {LOGONDOOR_RUN_PATH, "--guest", "--run-dir", dir + "/run", "--charset", "cp437"};
  std::map<std::string, std::string> env = {{"TMPDIR", dir}, {"VPC_SPEED", "instant"}, {"VPC_SCREEN", "none"}};

  for (show_call::Wiring wiring : {show_call::Wiring::kPipes, show_call::Wiring::kStdio}) {
    SCOPED_TRACE(wiring == show_call::Wiring::kPipes ? "pipes" : "local socket");
    auto call = show_call::Play(argv, env, wiring, dir + "/stderr.txt");
    EXPECT_EQ(call.exit_code, 0) << call.stderr_text;
    EXPECT_NE(call.received.find(show_callers::kPrompt), std::string::npos) << call.received;
    // IAC followed by WILL, WONT, DO or DONT
    for (char command : {'\xfb', '\xfc', '\xfd', '\xfe'})
      EXPECT_EQ(call.received.find(std::string("\xff") + command), std::string::npos) << int(command & 0xff);
  }
}

// Over SSH without a pty (ssh -T) the session is sshd's local socket, which
// has no far end: the caller is the client sshd names, for the nodes per
// address and the log, as on the session's pty.
TEST(GuestTest, AGuestOnSshdsLocalSocketIsTheClientSshdNames) {
  std::string dir = e2e::MakeWorkDir();
  auto call = show_call::Play({LOGONDOOR_RUN_PATH, "--guest", "--node", "auto", "--run-dir", dir + "/run", "--charset",
                               "cp437"},
                              {{"TMPDIR", dir}, {"VPC_SPEED", "instant"}, {"VPC_SCREEN", "none"},
                               {"SSH_CONNECTION", "192.0.2.7 50312 192.0.2.1 22"}},
                              show_call::Wiring::kStdio, dir + "/stderr.txt");
  EXPECT_EQ(call.exit_code, 0) << call.stderr_text;
  e2e::RunResult files;
  files.dir = dir;
  std::string log = files.ReadFile("run/logondoor.log");
  EXPECT_NE(log.find(": error level 0, shown to the end, after "), std::string::npos) << log;
  EXPECT_NE(log.find(", from 192.0.2.7 port 50312"), std::string::npos) << log;
}

// A classic inetd hands the connection over as descriptors 0, 1 and 2:
// what this program and the door write for the sysop goes to the logs, and
// the caller reads only what the show says to callers.
TEST(GuestTest, UnderAClassicInetdTheCallerReadsOnlyTheShow) {
  Show show;
  ASSERT_TRUE(show.Start(1, {"--time-limit", "0.1"}, Activation::kInetd));
  Caller held(show.server.port());
  ASSERT_TRUE(held.WaitFor([](const Caller& c) { return c.SawPrompt(); })) << held.Data();
  Caller busy(show.server.port(), "127.0.0.2");
  ASSERT_TRUE(busy.WaitFor([](const Caller& c) { return c.Closed(); }));
  EXPECT_EQ(busy.Data(), "All 1 nodes are busy; call again soon.\r\n");
  ASSERT_TRUE(held.WaitFor([](const Caller& c) { return c.Closed(); }));
  EXPECT_TRUE(held.Data().ends_with(show_callers::kPrompt + kTimeUp)) << held.Data();
  for (const char* ours : {"logondoor-run", "No carrier"})
    EXPECT_EQ(held.Data().find(ours), std::string::npos) << ours;
  std::string log;
  for (int waited = 0; waited < 500 && log.find("time up") == std::string::npos; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = show.CallLog();
  }
  EXPECT_NE(log.find("error level 99, time up, "), std::string::npos) << log;
}

// A caller refused for the board's own fault reads one line that names
// nothing of the machine; the call log says why, and the call ends with the
// status a sysop's command would.
TEST(GuestTest, ACallerRefusedForTheBoardsFaultReadsOneLine) {
  std::string dir = e2e::MakeWorkDir();
  fs::copy(HOME_DIR, dir + "/short-config");
  e2e::WriteFile(dir + "/short-config", "CORVANE.CF", "abc");
  fs::create_directory(dir + "/open-run");
  fs::permissions(dir + "/open-run", fs::perms::all);
  struct Case {
    std::vector<std::string> args;
    std::string why;  // in the log; "" where the command line names no log yet
    int status;
  } cases[] = {
      {{"--home", dir + "/none"}, dir + "/none: No such file or directory", 1},
      {{"--home", dir + "/short-config"}, "CORVANE.CF: 3 bytes", 1},
      {{"--run-dir", dir + "/open-run"}, dir + "/open-run", 1},
      {{"--guest", "Ann\x01"}, "a guest's name holds no control characters", 2},
      {{"--nodes", "0"}, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Show show;
    std::vector<std::string> args = {"--log", dir + "/calls.log"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(show.Start(1, args, Activation::kInetd));
    Caller caller(show.server.port());
    ASSERT_TRUE(caller.WaitFor([](const Caller& c) { return c.Closed(); }));
    EXPECT_EQ(caller.Data(), "This board cannot take calls just now.\r\n");
    std::vector<int> codes;
    for (int waited = 0; waited < 500 && codes.empty(); ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      codes = show.server.EndedCodes();
    }
    EXPECT_EQ(codes, std::vector<int>{c.status});
    e2e::RunResult files;
    files.dir = dir;
    std::string log = files.ReadFile("calls.log");
    EXPECT_TRUE(c.why.empty() || log.find(c.why) != std::string::npos) << log;
  }
}

// --io says where a guest is when it is not standard input and output:
// the sysop trying the show at the local screen. The minutes the show
// gives the guest are the time limit's, a part of a minute counted whole.
TEST(GuestTest, AGuestAtTheLocalScreen) {
  struct Case {
    std::vector<std::string> more;
    std::string minutes;
  } cases[] = {{{}, "10"}, {{"--time-limit", "7"}, "7"}, {{"--time-limit", "2.5"}, "3"},
               {{"--time-limit", "2.01"}, "3"}, {{"--time-limit", "0.1"}, "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes);
    std::string dir = e2e::MakeWorkDir();
    std::vector<std::string> args = {"--guest", "Sysop", "--io", "local", "--run-dir", dir + "/run"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    auto run = e2e::RunProgram(LOGONDOOR_RUN_PATH, args, {{"TMPDIR", dir}, {"VPC_SPEED", "instant"}, {"VPC_KEYS", "5:Enter"}},
                               std::chrono::seconds(30), dir);
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(run.stdout_text, "");
    ASSERT_GE(run.screen_txt.size(), 24u) << run.stderr_text;
    EXPECT_NE(run.screen_txt[10].find("Caller ............. Sysop"), std::string::npos) << run.screen_txt[10];
    EXPECT_NE(run.screen_txt[20].find("Time left ... " + c.minutes + " min "), std::string::npos) << run.screen_txt[20];
  }
}

// Under the unit, the call log goes where systemd keeps logs across a
// reboot (LogsDirectory=, given as $LOGS_DIRECTORY), not to the run
// directory, which a reboot empties.
TEST(GuestTest, TheLogIsKeptWhereSystemdKeepsLogs) {
  std::string dir = e2e::MakeWorkDir();
  mkdir((dir + "/logs").c_str(), 0755);
  auto run = e2e::RunProgram(LOGONDOOR_RUN_PATH, {"--guest", "--io", "local", "--run-dir", dir + "/run"},
                             {{"TMPDIR", dir},
                              {"VPC_SPEED", "instant"},
                              {"VPC_KEYS", "5:Enter"},
                              {"LOGS_DIRECTORY", dir + "/logs:" + dir + "/other"}},
                             std::chrono::seconds(30), dir);
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  e2e::RunResult files;
  files.dir = dir;
  EXPECT_NE(files.ReadFile("logs/logondoor.log").find(" node 1 user \"Guest\": error level 0, shown to the end, a local logon, after "),
            std::string::npos)
      << run.stderr_text;
  EXPECT_FALSE(fs::exists(dir + "/run/logondoor.log"));
}

// The show started from a terminal (the no-install way, or a sysop trying
// the unit's line by hand): nobody watches a guest call there, and several
// at once would draw over each other, so a guest's local screen stays off,
// and what the door writes for a log goes to the system log: here a call
// that ends at the prompt and one that hangs up there.
TEST(GuestTest, ACallLeavesTheTerminalOfTheShowAlone) {
  std::string dir = e2e::MakeWorkDir();
  const uint16_t port = pc::test::FreePort();
  std::string drawn, received[2];
  e2e::RunTypedAtTheTerminal(
      "/usr/bin/systemd-socket-activate",
      // The activator passes its programs no TMPDIR of its own: said, so
      // that the calls work in the test's directory, not in a /tmp that
      // other launchers share.
      {"--accept", "--inetd", "-l", "127.0.0.1:" + std::to_string(port), "--setenv=TMPDIR=" + dir, LOGONDOOR_RUN_PATH,
       "--guest", "--node", "auto", "--run-dir", dir + "/run", "--home", HOME_DIR},
      {{"TMPDIR", dir}},
      [&](int& master) {
        for (bool hang_up : {false, true}) {
          int caller = -1;
          for (int i = 0; i < 500 && (caller = pc::test::ConnectTo(port)) < 0; ++i) usleep(10000);
          if (caller < 0) return;
          std::string& got = received[hang_up];
          for (int i = 0; i < 100 && got.find(show_callers::kPrompt) == std::string::npos; ++i)
            got += pc::test::ReadFor(caller, 100);
          if (!hang_up) {
            pc::test::WriteAll(caller, "x");
            while (!pc::test::ReadFor(caller, 10000, 1).empty()) {
            }
          }
          close(caller);
        }
        // The activator runs on; what the calls wrote is there by now.
        for (int i = 0; i < 100 && drawn.find("code 99") == std::string::npos; ++i)
          drawn += pc::test::ReadFor(master, 100);
      },
      std::chrono::seconds(30), dir);
  for (const std::string& got : received) EXPECT_NE(got.find(show_callers::kPrompt), std::string::npos) << got;
  EXPECT_NE(drawn.find("code 99"), std::string::npos) << drawn;
  for (const std::string& line : e2e::Lines(drawn)) EXPECT_TRUE(ActivatorsLine(line)) << line;
}

// A run directory that another local user could have made or may write in,
// or that is the home the show only reads: the call is refused (status 1)
// before any file is made there, and nothing is written where a link
// points. A log that is a link is not followed either.
TEST(GuestTest, ARunDirectoryThatCouldBeTurnedIsRefused) {
  std::string dir = e2e::MakeWorkDir();
  fs::copy(HOME_DIR, dir + "/home");
  mkdir((dir + "/target").c_str(), 0700);
  const bool root = geteuid() == 0;
  symlink((dir + "/target").c_str(), (dir + "/planted").c_str());
  mkdir((dir + "/shared").c_str(), 0777);
  chmod((dir + "/shared").c_str(), 0777);
  mkdir((dir + "/others").c_str(), 0700);
  for (const char* name : {"group", "world"}) mkdir((dir + "/" + name).c_str(), 0700);
  chmod((dir + "/group").c_str(), 0770);
  chmod((dir + "/world").c_str(), 0702);
  mkdir((dir + "/readable").c_str(), 0700);
  chmod((dir + "/readable").c_str(), 0755);
  if (root) {
    // As another user would have left them in /tmp.
    ASSERT_EQ(lchown((dir + "/planted").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((dir + "/others").c_str(), 65534, 65534), 0);
  }
  struct Case {
    std::string run_dir, says;
  } cases[] = {
      {dir + "/planted", "is a link"},
      {dir + "/shared", "may be written by others"},
      {dir + "/group", "may be written by others"},
      {dir + "/world", "may be written by others"},
      {dir + "/others", root ? "belongs to another user" : ""},
      {dir + "/home", "is in the home"},
      {dir + "/home/run", "is in the home"},
  };
  const auto home_before = Snapshot(dir + "/home");
  for (const Case& c : cases) {
    if (c.says.empty()) continue;
    auto run = e2e::RunProgram(LOGONDOOR_RUN_PATH,
                               {"--guest", "--node", "auto", "--home", dir + "/home", "--run-dir", c.run_dir},
                               {{"TMPDIR", dir}, {"VPC_SPEED", "instant"}});
    EXPECT_EQ(run.exit_code, 1) << c.run_dir;
    EXPECT_NE(run.stderr_text.find("the run directory " + c.run_dir + " " + c.says), std::string::npos)
        << run.stderr_text;
  }
  EXPECT_TRUE(fs::is_empty(dir + "/target"));
  EXPECT_EQ(Changed(home_before, Snapshot(dir + "/home")), std::vector<std::string>{});
  // Read by all but written by its owner alone: that one serves.
  auto readable = e2e::RunProgram(LOGONDOOR_RUN_PATH, {"--guest", "--io", "local", "--run-dir", dir + "/readable"},
                                  {{"TMPDIR", dir}, {"VPC_SPEED", "instant"}, {"VPC_KEYS", "5:Enter"}},
                                  std::chrono::seconds(30), dir);
  EXPECT_EQ(readable.exit_code, 0) << readable.stderr_text;

  mkdir((dir + "/run").c_str(), 0700);
  std::ofstream(dir + "/kept") << "kept\n";
  symlink((dir + "/kept").c_str(), (dir + "/run/logondoor.log").c_str());
  auto run = e2e::RunProgram(LOGONDOOR_RUN_PATH, {"--guest", "--io", "local", "--run-dir", dir + "/run"},
                             {{"TMPDIR", dir}, {"VPC_SPEED", "instant"}, {"VPC_KEYS", "5:Enter"}},
                             std::chrono::seconds(30), dir);
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_NE(run.stderr_text.find("cannot write the call log " + dir + "/run/logondoor.log"), std::string::npos)
      << run.stderr_text;
  e2e::RunResult files;
  files.dir = dir;
  EXPECT_EQ(files.ReadFile("kept"), "kept\n");
}

// What the unit's command line may get wrong: one line, status 2, and no
// call. A command line that does not parse names no caller; once it is a
// guest's, the guest reads the board's one line of refusal.
TEST(GuestTest, BadGuestOptionsRunNothing) {
  std::string dir = e2e::MakeWorkDir();
  const std::string refused = "This board cannot take calls just now.\r\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string caller_reads;
  } cases[] = {
      {{"--guest", "--node", "auto", "--nodes", "0"}, "--nodes takes a number 1 to 255", ""},
      {{"--guest", "--node", "auto", "--nodes", "4x"}, "--nodes takes a number 1 to 255", ""},
      {{"--guest", "--node", "auto", "--nodes"}, "--nodes takes a value", ""},
      {{"--guest", "--time-limit", "off"}, "--time-limit off is not for --guest", ""},
      {{"--guest", "Ann\r\nBob"}, "a guest's name holds no control characters", refused},
      {{"--guest", "--door32", "DOOR32.SYS"}, "give one of --door32 PATH, --doorsys PATH and --guest", ""},
      {{"--door32", "DOOR32.SYS", "--node", "auto"}, "--node auto is for --guest", ""},
      {{"--door32", "DOOR32.SYS", "--proxy"}, "--proxy is for --guest on a connection", ""},
      {{"--guest", "--io", "local", "--proxy"}, "--proxy is for --guest on a connection", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--run-dir", dir + "/run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = e2e::RunProgram(LOGONDOOR_RUN_PATH, args, {{"TMPDIR", dir}});
    EXPECT_EQ(run.exit_code, 2) << c.message;
    EXPECT_NE(run.stderr_text.find(c.message), std::string::npos) << run.stderr_text;
    EXPECT_EQ(run.stdout_text, c.caller_reads) << c.message;
  }
}

}  // namespace
