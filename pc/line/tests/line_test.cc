#include "pc/line/line.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "pc/line/probe.h"
#include "pc/line/tests/caller_terminal.h"
#include "pc/line/tests/peer.h"
#include "pc/rt/signals.h"

namespace pc {
namespace {

using test::ReadFor;
using test::WriteAll;
using test::ConnectTo;
using test::FreePort;

void ClearComSettings() {
  for (int i = 1; i <= 8; ++i) unsetenv(("VPC_COM" + std::to_string(i)).c_str());
}

// Waits in real time for `condition`, at most `ms`.
template <typename Condition>
bool Eventually(Condition condition, int ms = 3000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string ReadLine(Line& line, size_t n, int ms = 3000) {
  std::string got;
  Eventually([&] {
    uint8_t buffer[65536];
    size_t k = line.Read(buffer, sizeof buffer);
    got.append(reinterpret_cast<char*>(buffer), k);
    return got.size() >= n;
  }, ms);
  return got;
}

void WriteLine(Line& line, std::string_view data) {
  while (!data.empty()) {
    size_t n = line.Write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    data.remove_prefix(n);
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Brings up the lines while a caller dials `port`, where COM1 listens;
// the caller's socket, or -1. `messages` gets what the lines said.
int StartupWithCaller(uint16_t port, std::string& messages) {
  int caller = -1;
  std::thread dial([&] {
    for (int i = 0; i < 500 && caller < 0; ++i) {
      caller = ConnectTo(port);
      if (caller < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  ::testing::internal::CaptureStderr();
  LineStartup();
  messages = ::testing::internal::GetCapturedStderr();
  dial.join();
  return caller;
}

class LineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As in a program: host signals reach only the run time's watcher
    // thread, blocked before any line's thread starts.
    SignalsStartup();
    ClearComSettings();
  }
  void TearDown() override {
    CloseLines();
    ClearComSettings();
    for (int fd : fds_) close(fd);
  }
  // A socket pair: COM1 on one end, the test on the other.
  int WireSocketPair(const std::string& options = "") {
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    fds_.push_back(pair[0]);
    fds_.push_back(pair[1]);
    setenv("VPC_COM1", ("fd:" + std::to_string(pair[1]) + options).c_str(), 1);
    LineStartup();
    return pair[0];
  }
  std::vector<int> fds_;
};

TEST(LineSettingsTest, ParsesEveryTransportAndOption) {
  struct Case {
    const char* text;
    Transport transport;
    const char* host;
    int port;
    bool telnet;
    int wait_s;
  } cases[] = {
      {"telnet-listen:2323", Transport::kTelnetListen, "127.0.0.1", 2323, true, 60},
      {"tcp-listen:0.0.0.0:23,wait=5", Transport::kTcpListen, "0.0.0.0", 23, false, 5},
      {"tcp-listen:[::1]:23", Transport::kTcpListen, "::1", 23, false, 60},
      {"telnet:bbs.example:23", Transport::kTelnet, "bbs.example", 23, true, 60},
      {"tcp:10.1.2.3:5000,telnet", Transport::kTcp, "10.1.2.3", 5000, true, 60},
      {"stdio,telnet", Transport::kStdio, "127.0.0.1", 0, true, 60},
      {"pty,wait=0", Transport::kPty, "127.0.0.1", 0, false, 0},
  };
  for (const Case& c : cases) {
    std::string error;
    auto settings = ParseLineSettings(c.text, &error);
    ASSERT_TRUE(settings) << c.text << ": " << error;
    EXPECT_EQ(settings->transport, c.transport) << c.text;
    if (c.port) {
      EXPECT_EQ(settings->host, c.host) << c.text;
    }
    EXPECT_EQ(settings->port, c.port) << c.text;
    EXPECT_EQ(settings->telnet, c.telnet) << c.text;
    EXPECT_EQ(settings->wait_s, c.wait_s) << c.text;
  }
  auto full = ParseLineSettings("tty:/dev/ttyS0,uart=16450,pace,hangup-on-dtr=off", nullptr);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->device, "/dev/ttyS0");
  EXPECT_EQ(full->uart, UartModel::k16450);
  EXPECT_TRUE(full->pace);
  EXPECT_FALSE(full->hangup_on_dtr);
  EXPECT_EQ(full->charset, Charset::kCp437);
  EXPECT_EQ(ParseLineSettings("stdio,charset=utf8", nullptr)->charset, Charset::kUtf8);
  EXPECT_EQ(ParseLineSettings("stdio,charset=utf8,charset=cp437", nullptr)->charset, Charset::kCp437);
  EXPECT_EQ(ParseLineSettings("stdio,charset=auto", nullptr)->charset, Charset::kAuto);
  auto fd = ParseLineSettings("fd:7,uart=8250b", nullptr);
  ASSERT_TRUE(fd);
  EXPECT_EQ(fd->fd, 7);
  EXPECT_EQ(fd->uart, UartModel::k8250B);
  EXPECT_EQ(fd->uart, UartModel::k8250B);
  EXPECT_TRUE(fd->hangup_on_dtr);
  EXPECT_EQ(ParseLineSettings("stdio", nullptr)->uart, UartModel::k16550A);
}

TEST(LineSettingsTest, RejectsWhatDoesNotParse) {
  for (const char* text : {"", "serial", "tcp:2323", "tcp:host:", "tcp:host:0", "tcp:host:70000",
                           "telnet-listen:", "telnet-listen:port", "fd:", "fd:-1", "fd:x",
                           "tty:", "stdio,wait=", "stdio,wait=-3", "pty,uart=16550b",
                           "stdio,hangup-on-dtr=maybe", "stdio,charset=latin1", "stdio,,pace", "tcp-listen:[::1]23",
                           "tcp-listen:0,", "stdio,pace,", "stdio,"}) {
    std::string error;
    EXPECT_FALSE(ParseLineSettings(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(LineStartupDeathTest, BadValueIsASettingError) {
  EXPECT_EXIT(
      {
        ClearComSettings();
        setenv("VPC_COM3", "tcp-listen:23,bogus", 1);
        LineStartup();
      },
      ::testing::ExitedWithCode(2), "VPC_COM3: unknown option 'bogus'");
}

// What is not a line is refused before the program runs, with what the
// setting takes: a file or /dev/null as tty: would be read as the caller
// (or an instant hang-up); stdio without standard output would write into
// its own input.
TEST(LineStartupDeathTest, WhatIsNotALineIsASettingError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* device : {"/dev/null", "/dev/zero", "/etc/passwd"}) {
    EXPECT_EXIT(
        {
          ClearComSettings();
          setenv("VPC_COM2", (std::string("tty:") + device).c_str(), 1);
          LineStartup();
        },
        ::testing::ExitedWithCode(2),
        std::string("^VPC_COM2: tty: takes a terminal device, a serial port such as /dev/ttyS0; ") + device +
            " is not one\n$");
  }
  for (int missing : {0, 1}) {
    EXPECT_EXIT(
        {
          close(missing);
          StandardDescriptorsStartup();
          ClearComSettings();
          setenv("VPC_COM1", "stdio", 1);
          LineStartup();
        },
        ::testing::ExitedWithCode(2),
        missing == 0 ? "^VPC_COM1: stdio takes the caller on standard input and output; standard input is not "
                       "open for reading\n$"
                     : "^VPC_COM1: stdio takes the caller on standard input and output; standard output is not "
                       "open for writing\n$");
  }
}

TEST_F(LineTest, LinesThatCannotComeUpSayWhyAndLeaveThePortWithout) {
  uint16_t taken_number = 0;
  int taken = test::LoopbackListener(taken_number);
  fds_.push_back(taken);
  std::string taken_port = std::to_string(taken_number);
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  fds_.push_back(pair[0]);
  fds_.push_back(pair[1]);

  struct Case {
    int com;
    std::string value;
    std::string message;
  } cases[] = {
      {1, "fd:" + std::to_string(pair[1]), ""},
      {2, "fd:987", "VPC_COM2: descriptor 987 is not open; COM2 has no line\n"},
      {3, "tty:/nonexistent/ttyS9",
       "VPC_COM3: cannot open /nonexistent/ttyS9: No such file or directory; COM3 has no line\n"},
      {4, "tcp-listen:127.0.0.1:" + taken_port,
       "VPC_COM4: cannot listen on 127.0.0.1:" + taken_port +
           ": Address already in use; COM4 has no line\n"},
      {5, "fd:" + std::to_string(pair[1]),
       "VPC_COM5: descriptor " + std::to_string(pair[1]) +
           " is already used by VPC_COM1; COM5 has no line\n"},
      {6, "tcp:127.0.0.1:" + std::to_string(FreePort()), "; COM6 has no line\n"},
  };
  for (const Case& c : cases) setenv(("VPC_COM" + std::to_string(c.com)).c_str(), c.value.c_str(), 1);
  ::testing::internal::CaptureStderr();
  LineStartup();
  std::string messages = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(LineForCom(1), nullptr);
  for (const Case& c : cases) {
    if (c.message.empty()) continue;
    EXPECT_EQ(LineForCom(c.com), nullptr) << c.value;
    EXPECT_NE(messages.find(c.message), std::string::npos) << c.value << "\n" << messages;
  }
  EXPECT_NE(messages.find("VPC_COM6: cannot connect to 127.0.0.1:"), std::string::npos) << messages;
}

TEST_F(LineTest, MovesLargeStreamsBothWaysAtOnce) {
  int peer = WireSocketPair();
  Line& line = *LineForCom(1);
  EXPECT_TRUE(line.Carrier());
  EXPECT_EQ(line.ModemStatus(), kLineDcd | kLineDsr | kLineCts);
  std::string to_caller(3 << 20, '\0'), from_caller(3 << 20, '\0');
  for (size_t i = 0; i < to_caller.size(); ++i) {
    to_caller[i] = static_cast<char>(i * 7 + i / 251);
    from_caller[i] = static_cast<char>(i * 13 + i / 241);
  }
  std::thread caller_writes([&] { WriteAll(peer, from_caller); });
  std::string caller_got;
  std::thread caller_reads([&] { caller_got = ReadFor(peer, 10000, to_caller.size()); });
  WriteLine(line, to_caller);
  std::string program_got = ReadLine(line, from_caller.size(), 10000);
  caller_writes.join();
  caller_reads.join();
  EXPECT_TRUE(program_got == from_caller);
  EXPECT_TRUE(caller_got == to_caller);
}

TEST_F(LineTest, StoppedInputStaysWithTheCaller) {
  int peer = WireSocketPair();
  Line& line = *LineForCom(1);
  line.SetInputStopped(true);
  WriteAll(peer, "held");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(line.Available(), 0u);
  line.SetInputStopped(false);
  EXPECT_EQ(ReadLine(line, 4), "held");
}

TEST_F(LineTest, CarrierDropsWhenTheCallEnds) {
  struct Case {
    const char* how;
    std::function<void(int peer)> end_call;
  } cases[] = {
      {"end of file", [](int peer) { shutdown(peer, SHUT_WR); }},
      {"close", [](int peer) { shutdown(peer, SHUT_RDWR); }},
  };
  for (const Case& c : cases) {
    int peer = WireSocketPair();
    Line& line = *LineForCom(1);
    WriteAll(peer, "last words");
    c.end_call(peer);
    EXPECT_TRUE(Eventually([&] { return !line.Carrier(); })) << c.how;
    EXPECT_EQ(line.ModemStatus() & kLineDcd, 0) << c.how;
    // What came before the hang-up can still be read; output goes nowhere.
    EXPECT_EQ(ReadLine(line, 10), "last words") << c.how;
    EXPECT_EQ(line.Write(reinterpret_cast<const uint8_t*>("x"), 1), 1u) << c.how;
    CloseLines();
  }
}

TEST_F(LineTest, CarrierDropsOnAReset) {
  uint16_t port = FreePort();
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  fds_.push_back(listener);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  listen(listener, 1);
  setenv("VPC_COM1", ("tcp:127.0.0.1:" + std::to_string(port)).c_str(), 1);
  LineStartup();
  Line& line = *LineForCom(1);
  int caller = accept(listener, nullptr, nullptr);
  ASSERT_GE(caller, 0);
  EXPECT_TRUE(line.Carrier());
  linger abort_now{1, 0};
  setsockopt(caller, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
  close(caller);
  EXPECT_TRUE(Eventually([&] { return !line.Carrier(); }));
}

TEST_F(LineTest, CarrierDropsWhenTheTerminalHangsUp) {
  // A pty handed over as the caller's terminal: closing the other side is a
  // hang-up, and so is SIGHUP, which must not end the program.
  for (bool by_signal : {false, true}) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    setenv("VPC_COM1", ("fd:" + std::to_string(slave)).c_str(), 1);
    LineStartup();
    Line& line = *LineForCom(1);
    WriteLine(line, "hello");
    EXPECT_EQ(ReadFor(master, 2000, 5), "hello");
    EXPECT_TRUE(line.Carrier());
    if (by_signal) {
      kill(getpid(), SIGHUP);
    } else {
      close(master);
    }
    EXPECT_TRUE(Eventually([&] { return !line.Carrier(); })) << by_signal;
    CloseLines();
    if (by_signal) close(master);
    close(slave);
  }
}

// A terminal that a line makes a serial line of (tty:, or stdio on a
// terminal) is raw while the line is up and comes back as it came, however
// the program ends: through its exit chain, which closes the lines, or at
// once on a second break. In a child, so that the end is a real one.
TEST(LineTerminalTest, ATerminalComesBackAsItCame) {
  for (bool stdio : {false, true}) {
    for (bool second_break : {false, true}) {
      SCOPED_TRACE(std::string(stdio ? "stdio" : "tty:") + (second_break ? ", second break" : ", lines closed"));
      int master, slave;
      ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
      termios before{};
      ASSERT_EQ(tcgetattr(slave, &before), 0);
      ASSERT_TRUE(before.c_lflag & ECHO);
      pid_t child = fork();
      if (child == 0) {
        if (stdio) {
          dup2(slave, STDIN_FILENO);
          dup2(slave, STDOUT_FILENO);
        }
        ClearComSettings();
        setenv("VPC_COM1", stdio ? "stdio" : ("tty:" + std::string(ttyname(slave))).c_str(), 1);
        SignalsStartup();
        LineStartup();
        termios up{};
        if (!LineForCom(1) || tcgetattr(slave, &up) != 0) _exit(3);
        if (up.c_lflag & (ECHO | ICANON)) _exit(4);
        if (!second_break) {
          CloseLines();
          _exit(0);
        }
        // One at a time: a second sent while the first is pending is the
        // same signal.
        kill(getpid(), SIGTERM);
        Eventually([] { return BreakPending(); });
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(20));
        _exit(5);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), second_break ? 128 + SIGTERM : 0);
      termios after{};
      ASSERT_EQ(tcgetattr(slave, &after), 0);
      EXPECT_EQ(after.c_iflag, before.c_iflag);
      EXPECT_EQ(after.c_oflag, before.c_oflag);
      EXPECT_EQ(after.c_cflag, before.c_cflag);
      EXPECT_EQ(after.c_lflag, before.c_lflag);
      int exclusive = -1;
      ASSERT_EQ(ioctl(slave, TIOCGEXCL, &exclusive), 0);
      EXPECT_EQ(exclusive, 0);
      close(master);
      close(slave);
    }
  }
}

// SIGHUP from the BBS: the caller is gone, on a socket line as on a
// terminal, and the program goes on to notice it.
TEST_F(LineTest, SigHupDropsTheCarrierOfASocketLine) {
  int peer = WireSocketPair();
  Line& line = *LineForCom(1);
  EXPECT_TRUE(line.Carrier());
  kill(getpid(), SIGHUP);
  EXPECT_TRUE(Eventually([&] { return !line.Carrier(); }));
  (void)peer;
}

TEST_F(LineTest, DroppingDtrHangsUpUnlessToldNotTo) {
  for (bool hang_up : {true, false}) {
    int peer = WireSocketPair(hang_up ? "" : ",hangup-on-dtr=off");
    Line& line = *LineForCom(1);
    line.SetModemControl(true, true);
    line.SetModemControl(false, true);
    EXPECT_EQ(line.Carrier(), !hang_up);
    if (hang_up) {
      EXPECT_EQ(ReadFor(peer, 2000), "");  // end of file
    }
    CloseLines();
  }
}

TEST_F(LineTest, ListenerWaitsForItsCallerOrGivesUp) {
  uint16_t port = FreePort();
  setenv("VPC_COM1", ("tcp-listen:" + std::to_string(port) + ",wait=10").c_str(), 1);
  std::string messages;
  int caller = StartupWithCaller(port, messages);
  ASSERT_GE(caller, 0);
  fds_.push_back(caller);
  EXPECT_NE(messages.find("VPC_COM1: waiting for a caller on 127.0.0.1:" + std::to_string(port)),
            std::string::npos);
  ASSERT_TRUE(LineForCom(1));
  EXPECT_TRUE(LineForCom(1)->Carrier());
  WriteAll(caller, "hi");
  EXPECT_EQ(ReadLine(*LineForCom(1), 2), "hi");
  CloseLines();

  setenv("VPC_COM1", ("telnet-listen:" + std::to_string(FreePort()) + ",wait=0").c_str(), 1);
  ::testing::internal::CaptureStderr();
  LineStartup();
  messages = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(LineForCom(1));
  EXPECT_FALSE(LineForCom(1)->Carrier());
  EXPECT_NE(messages.find("no caller within 0 s; carrier is off"), std::string::npos);
}

// The line's own listener opens the session, so it offers binary both ways
// and SGA. A socket the BBS hands over carries the telnet state that the
// BBS agreed with its caller: the line asks nothing there, and a client
// that asks is answered. Both escape 255 both ways.
TEST_F(LineTest, TelnetNegotiatesOnlyOnItsOwnListener) {
  for (bool own_listener : {true, false}) {
    int peer = -1;
    if (own_listener) {
      uint16_t port = FreePort();
      setenv("VPC_COM1", ("telnet-listen:" + std::to_string(port) + ",wait=10").c_str(), 1);
      std::thread dial([&] {
        for (int i = 0; i < 500 && peer < 0; ++i) {
          peer = ConnectTo(port);
          if (peer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });
      ::testing::internal::CaptureStderr();
      LineStartup();
      ::testing::internal::GetCapturedStderr();
      dial.join();
      ASSERT_GE(peer, 0);
      fds_.push_back(peer);
    } else {
      peer = WireSocketPair(",telnet");
    }
    Line& line = *LineForCom(1);
    test::TelnetClient client(peer, /*binary=*/true);
    client.Pump(300);
    std::vector<std::pair<int, int>> offers = {
        {TELNET_WILL, TELNET_TELOPT_BINARY}, {TELNET_DO, TELNET_TELOPT_BINARY},
        {TELNET_WILL, TELNET_TELOPT_SGA}, {TELNET_DO, TELNET_TELOPT_SGA}};
    if (own_listener) {
      EXPECT_EQ(client.negotiations, offers);
    } else {
      EXPECT_EQ(client.raw, "");
      // The BBS's caller asks; the line agrees to what it does.
      client.Negotiate(TELNET_WILL, TELNET_TELOPT_BINARY);
      client.Negotiate(TELNET_DO, TELNET_TELOPT_BINARY);
      client.Pump(300);
      EXPECT_EQ(client.raw, std::string("\xFF\xFD\x00\xFF\xFB\x00", 6));
    }
    WriteLine(line, "a\xFF" "b");
    client.Pump(2000, 3);
    EXPECT_EQ(client.data, "a\xFF" "b") << own_listener;
    EXPECT_NE(client.raw.find("a\xFF\xFF" "b"), std::string::npos);
    // A binary client's CR LF stays as it is; 255 arrives once.
    client.Send("x\xFFy\r\n");
    EXPECT_EQ(ReadLine(line, 5), "x\xFFy\r\n") << own_listener;
    CloseLines();
  }
}

// A connection that the system's socket activation accepted for the door
// has no BBS that agreed anything with the caller: with `offer` the line
// opens the session as its own listener does.
TEST_F(LineTest, OfferOpensTheSessionOnAHandedOverConnection) {
  int peer = WireSocketPair(",telnet,offer");
  LineForCom(1);
  test::TelnetClient client(peer, /*binary=*/true);
  client.Pump(300);
  std::vector<std::pair<int, int>> offers = {
      {TELNET_WILL, TELNET_TELOPT_BINARY}, {TELNET_DO, TELNET_TELOPT_BINARY},
      {TELNET_WILL, TELNET_TELOPT_SGA}, {TELNET_DO, TELNET_TELOPT_SGA}};
  EXPECT_EQ(client.negotiations, offers);
}

// Bulk output with long runs of 255 into a line that is full: each 255
// takes two bytes of the line's room, and every one arrives once.
TEST_F(LineTest, TelnetRunsOf255ArriveWholeThroughAFullLine) {
  int peer = WireSocketPair(",telnet");
  Line& line = *LineForCom(1);
  test::TelnetClient client(peer, /*binary=*/true);
  client.Pump(200);
  std::string data;
  for (size_t run = 1; data.size() < 300000; run = run % 700 + 37) {
    data.append(run, '\xFF');
    data.push_back(static_cast<char>(run % 255));
  }
  // The client reads nothing at first, so the line fills up.
  std::thread writer([&] { WriteLine(line, data); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  client.Pump(10000, data.size());
  writer.join();
  client.Pump(100);
  EXPECT_EQ(client.data.size(), data.size());
  EXPECT_EQ(std::count(client.data.begin(), client.data.end(), '\xFF'),
            std::count(data.begin(), data.end(), '\xFF'));
  EXPECT_TRUE(client.data == data);
}

// charset=utf8: the caller's terminal sees UTF-8 and types it; the program
// keeps CP437. On a raw line and under telnet (where UTF-8 never holds the
// 255 that telnet doubles, and CP437's 255 is a character like any other).
TEST_F(LineTest, Utf8CallerSeesGlyphsAndTypesCp437) {
  const std::string program_sends = "\x1b[1;33m\xc9\xcd\xbb\r\n\xb0\xb1\xb2\xdb\xff\a";
  const std::string caller_sees = "\x1b[1;33m\u2554\u2550\u2557\r\n\u2591\u2592\u2593\u2588\u00a0\a";
  for (bool telnet : {false, true}) {
    int peer = WireSocketPair(telnet ? ",telnet,charset=utf8" : ",charset=utf8");
    Line& line = *LineForCom(1);
    test::TelnetClient client(peer, /*binary=*/true);
    if (telnet) client.Pump(300);
    WriteLine(line, program_sends);
    std::string seen;
    if (telnet) {
      client.Pump(2000, caller_sees.size());
      seen = client.data;
    } else {
      seen = ReadFor(peer, 2000, caller_sees.size());
    }
    EXPECT_EQ(seen, caller_sees) << telnet;
    // "é" cut between two sends, then a character CP437 lacks.
    auto send = [&](std::string_view bytes) {
      if (telnet) {
        client.Send(bytes);
      } else {
        WriteAll(peer, bytes);
      }
    };
    send("caf\xc3");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send("\xa9 \u20ac\r");
    EXPECT_EQ(ReadLine(line, 7), "caf\x82 ?\r") << telnet;
    CloseLines();
  }
}

// The output queue's room counts UTF-8 bytes: a write of glyphs takes only
// what fits once turned into UTF-8, and nothing is lost or cut in two.
TEST_F(LineTest, Utf8OutputFillsTheQueueWithWholeCharacters) {
  int peer = WireSocketPair(",charset=utf8");
  Line& line = *LineForCom(1);
  std::string blocks(200000, '\xdb');  // 3 bytes each in UTF-8
  std::string caller_got;
  std::thread caller_reads([&] { caller_got = ReadFor(peer, 10000, blocks.size() * 3); });
  WriteLine(line, blocks);
  caller_reads.join();
  std::string expected;
  for (size_t i = 0; i < blocks.size(); ++i) expected += "\u2588";
  EXPECT_TRUE(caller_got == expected) << caller_got.size();
}

// A writer may trust OutputRoom(): while it is not 0, a byte of any value
// goes, however much it grows on the wire (255 under telnet, a glyph in
// UTF-8). The caller reads nothing, so the queue fills and stays full.
TEST_F(LineTest, RoomForOneByteIsRoomForAnyByte) {
  struct Case {
    const char* options;
    uint8_t byte;
  } cases[] = {{",charset=utf8", 0xDB}, {",telnet", 0xFF}, {",telnet,charset=utf8", 0xDB}};
  for (const Case& c : cases) {
    WireSocketPair(c.options);
    Line& line = *LineForCom(1);
    bool full = false;
    for (int i = 0; i < 4000000 && !full; ++i) {
      size_t room = line.OutputRoom();
      size_t taken = line.Write(&c.byte, 1);
      if (room > 0) {
        ASSERT_EQ(taken, 1u) << c.options << " with room " << room;
      }
      full = room == 0 && taken == 0;
    }
    EXPECT_TRUE(full) << c.options;
    CloseLines();
  }
}

TEST_F(LineTest, TelnetNvtClientLineEndsBecomeCr) {
  int peer = WireSocketPair(",telnet");
  Line& line = *LineForCom(1);
  test::TelnetClient client(peer, /*binary=*/false);  // refuses every option
  client.Pump(300);
  const char first[] = "one\r\ntwo\r\0three\r";  // the LF of the last CR LF comes later
  client.Send(std::string(first, sizeof first - 1));
  client.Send("\nfour");
  EXPECT_EQ(ReadLine(line, 18), "one\rtwo\rthree\rfour");
}

// A telnet client's "synch" sends its IAC as TCP urgent data; left out of
// the stream, the DM after it would reach the program as data. On a raw TCP
// line an urgent byte is the caller's data like any other.
TEST_F(LineTest, UrgentBytesStayInTheStream) {
  struct Case {
    const char* transport;
    std::string program;
  } cases[] = {
      {"telnet", "ab"},
      {"tcp", "a\xFF\xF2" "b"},
  };
  for (const Case& c : cases) {
    uint16_t port = 0;
    int listener = test::LoopbackListener(port);
    setenv("VPC_COM1", (std::string(c.transport) + ":127.0.0.1:" + std::to_string(port)).c_str(), 1);
    LineStartup();
    int caller = accept(listener, nullptr, nullptr);
    close(listener);
    ASSERT_GE(caller, 0);
    Line& line = *LineForCom(1);
    send(caller, "a", 1, 0);
    send(caller, "\xFF", 1, MSG_OOB);
    send(caller, "\xF2" "b", 2, 0);
    EXPECT_EQ(ReadLine(line, c.program.size()), c.program) << c.transport;
    EXPECT_EQ(ReadLine(line, 1, 100), "") << c.transport;
    CloseLines();
    close(caller);
  }
}

// What the door side answers while its output waits for a slow caller goes
// out in order behind that output, never into the middle of it.
TEST_F(LineTest, TelnetRepliesQueueBehindWaitingOutput) {
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  fds_.push_back(pair[0]);
  fds_.push_back(pair[1]);
  // The caller reads nothing yet: its socket buffer is full before the call.
  int flags = fcntl(pair[1], F_GETFL);
  fcntl(pair[1], F_SETFL, flags | O_NONBLOCK);
  size_t prefill = 0;
  char junk[4096] = {};
  for (ssize_t n; (n = write(pair[1], junk, sizeof junk)) > 0;) prefill += static_cast<size_t>(n);
  fcntl(pair[1], F_SETFL, flags);
  setenv("VPC_COM1", ("fd:" + std::to_string(pair[1]) + ",telnet").c_str(), 1);
  LineStartup();
  Line& line = *LineForCom(1);
  // Output up to one byte short of full, then a request that needs a
  // three-byte refusal.
  std::string data(line.OutputRoom() - 1, 'd');
  ASSERT_EQ(line.Write(reinterpret_cast<const uint8_t*>(data.data()), data.size()), data.size());
  WriteAll(pair[0], "\xFF\xFB\x1F");  // IAC WILL NAWS
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(ReadFor(pair[0], 3000, prefill).size(), prefill);
  test::TelnetClient client(pair[0], /*binary=*/true);
  client.Pump(3000, data.size());
  // The refusal follows the data; on a loaded host it may take a while.
  const std::string refused = data + "\xFF\xFE\x1F";  // IAC DONT NAWS
  for (int i = 0; i < 150 && client.raw.find(refused) == std::string::npos; ++i) client.Pump(20);
  EXPECT_TRUE(client.data == data) << client.data.size() << " data bytes";
  EXPECT_NE(client.raw.find(refused), std::string::npos);
}

// charset=auto. What the line asks before the program's first byte.
constexpr std::string_view kProbeQuestion = "\x1b[6n\xc3\xa9\x1b[6n";

// Reads from `fd` until what came ends with `suffix` (or 3 s passed).
std::string ReadUntilEnd(int fd, std::string_view suffix) {
  std::string got;
  for (int i = 0; i < 300 && !got.ends_with(suffix); ++i) got += ReadFor(fd, 10);
  return got;
}

// The caller's terminal, libvterm in UTF-8 mode and as a code-page
// terminal, answers the line's questions; the caller types a key before
// the answers, one between them (the second cut in two) and one after. The program's
// first write waits for the answer and is then in the caller's character
// set; the keys reach the program in its own, the answers never.
TEST_F(LineTest, AutoCharsetAsksTheCallersTerminal) {
  for (bool utf8 : {true, false}) {
    int peer = WireSocketPair(",charset=auto");
    Line& line = *LineForCom(1);
    EXPECT_EQ(line.OutputRoom(), 0u) << utf8;
    EXPECT_EQ(line.Write(reinterpret_cast<const uint8_t*>("\xcd"), 1), 0u) << utf8;
    test::CallerTerminal terminal(utf8);
    std::string asked = ReadFor(peer, 3000, kProbeQuestion.size());
    ASSERT_EQ(asked, kProbeQuestion) << utf8;
    std::string answers = terminal.Feed(asked);
    ASSERT_EQ(answers, utf8 ? "\x1b[1;1R\x1b[1;2R" : "\x1b[1;1R\x1b[1;3R");
    WriteAll(peer, "k" + answers.substr(0, 6) + "\xc3\xa9" + answers.substr(6, 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WriteAll(peer, answers.substr(9) + "z");
    std::thread program([&] { WriteLine(line, "\xcd\xdf"); });
    const std::string program_bytes = utf8 ? "\u2550\u2580" : "\xcd\xdf";
    std::string shown = ReadUntilEnd(peer, program_bytes);
    program.join();
    ASSERT_TRUE(shown.ends_with(program_bytes)) << utf8 << " " << ::testing::PrintToString(shown);
    terminal.Feed(shown);
    // What the caller sees is what the program's bytes alone would show.
    test::CallerTerminal clean(utf8);
    clean.Feed(program_bytes);
    EXPECT_EQ(terminal.Screen(), clean.Screen()) << utf8;
    EXPECT_EQ(terminal.Cursor(), clean.Cursor()) << utf8;
    EXPECT_EQ(ReadLine(line, utf8 ? 3 : 4), utf8 ? "k\x82z" : "k\xc3\xa9z") << utf8;
    CloseLines();
  }
}

// A caller whose terminal never answers gets CP437 after the wait; an
// answer that comes late still never reaches the program.
TEST_F(LineTest, AutoCharsetWithACallerWhoNeverAnswersIsCp437) {
  int peer = WireSocketPair(",charset=auto");
  Line& line = *LineForCom(1);
  EXPECT_EQ(line.OutputRoom(), 0u);
  WriteAll(peer, "x");
  WriteLine(line, "\xcd");
  std::string shown = ReadUntilEnd(peer, "\xcd");
  EXPECT_EQ(shown, std::string(kProbeQuestion) + "\b\b  \b\b\xcd");
  WriteAll(peer, "\x1b[1;1Ry");
  EXPECT_EQ(ReadLine(line, 2), "xy");
  EXPECT_EQ(ReadLine(line, 1, 100), "");
}

// Through the UART and the FOSSIL driver alike the output waits on the
// line; a wait for the line's queue to drain waits for the probe too.
TEST_F(LineTest, AutoCharsetHoldsTheDrainUntilTheProbeIsDone) {
  int peer = WireSocketPair(",charset=auto");
  Line& line = *LineForCom(1);
  EXPECT_FALSE(line.WaitOutput(0, 50));
  std::string asked = ReadFor(peer, 3000, kProbeQuestion.size());
  test::CallerTerminal terminal(true);
  WriteAll(peer, terminal.Feed(asked));
  EXPECT_TRUE(line.WaitOutput(0, 3000));
  EXPECT_GT(line.OutputRoom(), 0u);
}

// On a telnet port the line negotiates for itself: it asks the client's
// terminal type, and echoes while it asks the terminal, so that a client
// that echoes locally does not show the caller the answers. Both callers
// here are on UTF-8 terminals and answer after giving their type; a type
// of the PC's kind settles it as CP437 first, and the answers that follow
// count for nothing and never reach the program.
TEST_F(LineTest, AutoCharsetOnATelnetPort) {
  struct Case {
    const char* terminal_type;
    std::string program_bytes;  // how the program's "\xcd" arrives
  } cases[] = {{"XTERM-256COLOR", "\u2550"}, {"ANSI", "\xcd"}};
  for (const Case& c : cases) {
    uint16_t port = FreePort();
    setenv("VPC_COM1", ("telnet-listen:" + std::to_string(port) + ",wait=10,charset=auto").c_str(), 1);
    std::string messages;
    int caller = StartupWithCaller(port, messages);
    ASSERT_GE(caller, 0);
    fds_.push_back(caller);
    Line& line = *LineForCom(1);
    test::TelnetClient client(caller, /*binary=*/true, c.terminal_type);
    test::CallerTerminal terminal(/*utf8=*/true);
    std::thread program([&] { WriteLine(line, "\xcd"); });
    // The client gives its type as soon as it is asked (SB TTYPE SEND).
    for (int i = 0; i < 300 && (client.data.size() < kProbeQuestion.size() ||
                                client.raw.find("\xff\xfa\x18\x01") == std::string::npos);
         ++i)
      client.Pump(10);
    client.Send(terminal.Feed(client.data));
    for (int i = 0; i < 300 && !client.data.ends_with(c.program_bytes); ++i) client.Pump(10);
    program.join();
    EXPECT_TRUE(client.data.ends_with(c.program_bytes)) << c.terminal_type;
    client.Send("q");
    EXPECT_EQ(ReadLine(line, 1), "q") << c.terminal_type;
    EXPECT_EQ(ReadLine(line, 1, 100), "") << c.terminal_type;
    // Echo offered, then taken back.
    auto will_echo = std::find(client.negotiations.begin(), client.negotiations.end(), std::pair{TELNET_WILL, 1});
    EXPECT_NE(will_echo, client.negotiations.end()) << c.terminal_type;
    EXPECT_NE(std::find(will_echo, client.negotiations.end(), std::pair{TELNET_WONT, 1}), client.negotiations.end())
        << c.terminal_type;
    CloseLines();
  }
}

}  // namespace
}  // namespace pc
