// comcat run as a user would: over telnet-listen with a libtelnet client,
// tcp-listen and a pty, on the FOSSIL driver and on the UART layer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "pc/line/tests/peer.h"
#include "tests/support/own_processes.h"

namespace {

using pc::test::ReadFor;
using pc::test::WriteAll;
using pc::test::FreePort;

struct Comcat {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;

  // `stdout_file`: standard output goes there instead of a pipe.
  explicit Comcat(const std::string& com1, std::vector<std::string> args = {}, const char* stdout_file = nullptr) {
    int i[2], o[2], e[2];
    if (pipe(i) || pipe(o) || pipe(e)) abort();
    pid = fork();
    if (pid == 0) {
      dup2(i[0], 0);
      dup2(stdout_file ? open(stdout_file, O_WRONLY) : o[1], 1);
      dup2(e[1], 2);
      for (int fd : {i[0], i[1], o[0], o[1], e[0], e[1]}) close(fd);
      setenv("VPC_COM1", com1.c_str(), 1);
      setenv("VPC_SCREEN", "none", 1);  // never the terminal of whoever runs the tests
      std::vector<char*> argv{const_cast<char*>("comcat")};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(COMCAT_PATH, argv.data());
      _exit(127);
    }
    close(i[0]);
    close(o[1]);
    close(e[1]);
    in = i[1];
    out = o[0];
    err = e[0];
  }
  ~Comcat() {
    if (pid > 0) {
      e2e::SignalOwn(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (int fd : {in, out, err})
      if (fd >= 0) close(fd);
  }
  void CloseInput() {
    close(in);
    in = -1;
  }
  // Exit status, or -1 if it did not end within `ms`.
  int Wait(int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // Standard error up to and including a line that holds `text`.
  std::string ErrUntil(const std::string& text, int ms = 5000) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::string piece = ReadFor(err, 50, 1);
      got += piece;
    }
    return got;
  }
};

int Dial(uint16_t port) {
  for (int i = 0; i < 500; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// On the UART what a caller sends before the port is open is lost, as on the
// chip (opening drains the receiver), so each test hears from comcat first:
// then the port is open.
class ComcatLayerTest : public ::testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Layers, ComcatLayerTest, ::testing::Values("--fossil", "--uart"),
                         [](const auto& info) { return info.param.substr(2); });

TEST_P(ComcatLayerTest, TelnetCallerBothWaysThenEndOfInput) {
  uint16_t port = FreePort();
  Comcat comcat("telnet-listen:" + std::to_string(port) + ",wait=10", {GetParam()});
  int caller = Dial(port);
  ASSERT_GE(caller, 0);
  pc::test::TelnetClient client(caller, /*binary=*/true);
  WriteAll(comcat.in, "ready\r\n");
  client.Pump(5000, 7);
  ASSERT_EQ(client.data, "ready\r\n");
  client.data.clear();
  client.Send("from the caller \xFF\r\n");
  EXPECT_EQ(ReadFor(comcat.out, 3000, 19), "from the caller \xFF\r\n");
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 256);
  WriteAll(comcat.in, big);
  comcat.CloseInput();
  client.Pump(5000, big.size());
  EXPECT_TRUE(client.data == big) << client.data.size();
  EXPECT_EQ(comcat.Wait(5000), 0);
  close(caller);
}

// Standard output that cannot take the caller's data (a full disk, a reader
// that has gone: `comcat | head -c 100`) is said once, and comcat ends with
// 1 through its exit chain instead of dropping the data or dying of SIGPIPE.
TEST(ComcatTest, AnOutputThatFailsIsSaidOnceAndEndsWithOne) {
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "/dev/full" : "a closed pipe");
    uint16_t port = FreePort();
    Comcat comcat("tcp-listen:" + std::to_string(port) + ",wait=10", {}, full ? "/dev/full" : nullptr);
    if (!full) {
      close(comcat.out);
      comcat.out = -1;
    }
    int caller = Dial(port);
    ASSERT_GE(caller, 0);
    std::thread sender([&] {
      std::string chunk(4096, 'x');
      for (int i = 0; i < 256; ++i) {
        if (send(caller, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
      }
    });
    EXPECT_EQ(comcat.Wait(10000), 1);
    std::string err = comcat.ErrUntil("standard output", 2000);
    err += ReadFor(comcat.err, 200);
    const std::string said = full ? "comcat: standard output: No space left on device; the caller's data has nowhere to go\n"
                                  : "comcat: standard output: Broken pipe; the caller's data has nowhere to go\n";
    // After the listener's own line, the one message.
    EXPECT_EQ(err.substr(err.find('\n') + 1), said);
    shutdown(caller, SHUT_RDWR);
    sender.join();
    close(caller);
  }
}

// A trace that cannot be written is said at the end, by its setting's name.
TEST(ComcatTest, ATraceThatCannotBeWrittenIsSaidAtTheEnd) {
  setenv("VPC_TRACE", "/dev/full", 1);
  uint16_t port = FreePort();
  Comcat comcat("tcp-listen:" + std::to_string(port) + ",wait=10");
  unsetenv("VPC_TRACE");
  int caller = Dial(port);
  ASSERT_GE(caller, 0);
  comcat.CloseInput();
  EXPECT_EQ(comcat.Wait(10000), 0);
  EXPECT_NE(comcat.ErrUntil("VPC_TRACE").find("VPC_TRACE: could not write /dev/full (No space left on device)\n"),
            std::string::npos);
  close(caller);
}

TEST_P(ComcatLayerTest, TcpCallerBothWays) {
  uint16_t port = FreePort();
  Comcat comcat("tcp-listen:" + std::to_string(port) + ",wait=10", {GetParam()});
  int caller = Dial(port);
  ASSERT_GE(caller, 0);
  WriteAll(comcat.in, "ready");
  ASSERT_EQ(ReadFor(caller, 5000, 5), "ready");
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 % 256);
  std::thread sender([&] { WriteAll(caller, big); });
  EXPECT_TRUE(ReadFor(comcat.out, 10000, big.size()) == big);
  sender.join();
  WriteAll(comcat.in, big);
  comcat.CloseInput();
  EXPECT_TRUE(ReadFor(caller, 10000, big.size()) == big);
  EXPECT_EQ(comcat.Wait(5000), 0);
  close(caller);
}

// With pace, a UART without a FIFO takes each byte of a caller who sends
// at full speed, one interrupt a byte: none is overrun while the program
// had no chance to read the one before.
TEST(ComcatTest, WithPaceAUartWithoutAFifoLosesNoByteAtFullSpeed) {
  for (const char* kind : {"8250b", "16450"}) {
    SCOPED_TRACE(kind);
    uint16_t port = FreePort();
    Comcat comcat("tcp-listen:" + std::to_string(port) + ",wait=10,pace,uart=" + kind,
                  {"--uart", "--baud", "115200"});
    int caller = Dial(port);
    ASSERT_GE(caller, 0);
    WriteAll(comcat.in, "ready");
    ASSERT_EQ(ReadFor(caller, 5000, 5), "ready");
    std::string sent(11520, '\0');  // a second at 115200
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 13 + i / 251);
    WriteAll(caller, sent);
    std::string got = ReadFor(comcat.out, 10000, sent.size());
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    close(caller);
    EXPECT_EQ(comcat.Wait(5000), 99);
  }
}

// PC seconds from the line's carrier going off to the end of the trace:
// from the first line after it with a PC time (the line's reader thread
// writes it unstamped) to the last. -1 without a carrier loss.
double PcSecondsFromCarrierOffToEnd(const std::string& trace) {
  double first = -1, last = -1;
  bool off = false;
  size_t at = 0;
  while (at < trace.size()) {
    size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(at, end - at);
    at = end + 1;
    double stamp;
    const bool stamped = std::sscanf(line.c_str(), "%lf ", &stamp) == 1;
    if (!off) {
      off = line.find("carrier off") != std::string::npos;
      if (!off) continue;
    }
    if (!stamped) continue;
    if (first < 0) first = stamp;
    last = stamp;
  }
  return first < 0 ? -1 : last - first;
}

// The hang-up ends comcat with 99 as soon as it reaches the port: at instant
// speed the PC's clock moves only in comcat's waits, so a hang-up seen only
// after its idle wait (100 ms, as a wait that returns before the interrupt
// its news raised leaves it) shows as that much PC time between the line's
// carrier loss and comcat's end.
TEST_P(ComcatLayerTest, HangUpEndsWithStatus99) {
  for (const char* speed : {"real", "instant"}) {
    SCOPED_TRACE(speed);
    char dir[] = "/tmp/comcat-hangup-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string trace = std::string(dir) + "/trace.txt";
    setenv("VPC_SPEED", speed, 1);
    setenv("VPC_TRACE", trace.c_str(), 1);
    uint16_t port = FreePort();
    Comcat comcat("telnet-listen:" + std::to_string(port) + ",wait=10", {GetParam()});
    unsetenv("VPC_SPEED");
    unsetenv("VPC_TRACE");
    int caller = Dial(port);
    ASSERT_GE(caller, 0);
    ReadFor(caller, 200);
    close(caller);
    EXPECT_EQ(comcat.Wait(5000), 99);
    EXPECT_NE(comcat.ErrUntil("carrier lost").find("comcat: carrier lost on COM1"), std::string::npos);
    std::ifstream file(trace);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const double seen_after = PcSecondsFromCarrierOffToEnd(text);
    EXPECT_GE(seen_after, 0) << text;
    if (std::string(speed) == "instant") {
      EXPECT_LT(seen_after, 0.002) << text;
    }
    unlink(trace.c_str());
    rmdir(dir);
  }
}

TEST_P(ComcatLayerTest, OverAPty) {
  Comcat comcat("pty,wait=10", {GetParam()});
  std::string err = comcat.ErrUntil("\n");
  size_t at = err.find("VPC_COM1: pty ");
  ASSERT_NE(at, std::string::npos) << err;
  std::string path = err.substr(at + 14, err.find('\n', at) - at - 14);
  int pty = open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(pty, 0) << path;
  WriteAll(comcat.in, "shown\n");
  EXPECT_EQ(ReadFor(pty, 5000, 6), "shown\n");  // raw: no newline translation
  WriteAll(pty, "typed\r");
  EXPECT_EQ(ReadFor(comcat.out, 3000, 6), "typed\r");
  close(pty);
  EXPECT_EQ(comcat.Wait(5000), 99);
}

// Each failure says what to set, and before the line waits for a caller:
// the listener here would wait 30 s.
TEST(ComcatTest, FailuresNameWhatToSet) {
  const std::string listen = "telnet-listen:" + std::to_string(FreePort()) + ",wait=30";
  struct Case {
    std::string com1;
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {"stdio", {"--port", "2"}, 1, "comcat: COM2 has no line: set VPC_COM2"},
      // A speed that cannot be set is a bad option.
      {listen, {"--baud", "57600"}, 2,
       "comcat: --baud 57600: the FOSSIL driver cannot set that speed; it sets 300, 600, 1200, 2400, "
       "4800, 9600, 19200 and 38400"},
      {"pty", {"--uart", "--baud", "9"}, 2, "comcat: --baud takes 10 to 115200"},
      {"stdio", {"--baud", "abc"}, 2, "comcat: --baud takes 10 to 115200"},
      {"telnet-listen:70000", {}, 2, "VPC_COM1: port 70000 is out of range (0 to 65535)"},
      {"tcp:127.0.0.1:0", {}, 2, "VPC_COM1: port 0 is out of range (1 to 65535)"},
      {"stdio", {"--speed"}, 2, "comcat: unknown option --speed"},
  };
  for (const Case& c : cases) {
    Comcat comcat(c.com1, c.args);
    EXPECT_EQ(comcat.Wait(5000), c.status) << c.message;
    std::string err = comcat.ErrUntil("\n", 1000);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(err.find("waiting for a caller"), std::string::npos) << err;
  }
}

TEST(ComcatTest, HelpSaysWhatItDoesAndHowItEnds) {
  Comcat comcat("none", {"--help"});
  EXPECT_EQ(comcat.Wait(5000), 0);
  std::string help = ReadFor(comcat.out, 1000);
  for (const char* part : {"usage: comcat", "VPC_COM", "standard input", "standard output", "--port",
                           "--baud", " 0 ", " 1 ", " 99 "})
    EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
}

// While the caller floods the line, what the program has for the caller
// still goes out: each turn moves a bounded batch each way.
TEST_P(ComcatLayerTest, OutputGoesOutWhileTheCallerFloods) {
  uint16_t port = FreePort();
  Comcat comcat("tcp-listen:" + std::to_string(port) + ",wait=10", {GetParam()});
  int caller = Dial(port);
  ASSERT_GE(caller, 0);
  std::atomic<bool> seen{false};
  std::atomic<size_t> flooded{0};
  const size_t kFloodLimit = size_t{256} << 20;
  std::thread flood([&] {
    std::string block(65536, 'f');
    while (!seen.load() && flooded.load() < kFloodLimit) {
      ssize_t n = write(caller, block.data(), block.size());
      if (n <= 0) break;
      flooded += static_cast<size_t>(n);
    }
  });
  std::thread sink([&] {
    char buffer[65536];
    while (read(comcat.out, buffer, sizeof buffer) > 0) {
    }
  });
  // Well into the flood, a line for the caller.
  while (flooded.load() < (size_t{4} << 20)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  size_t flooded_before_reply = flooded.load();
  WriteAll(comcat.in, "reply\n");
  std::string got = ReadFor(caller, 30000, 6);
  seen = true;
  flood.join();
  EXPECT_EQ(got, "reply\n");
  // The reply went out at the next turn, not when the caller paused: the
  // caller sent little in the meantime.
  EXPECT_LT(flooded.load() - flooded_before_reply, size_t{8} << 20) << "the reply waited for the flood";
  close(caller);
  EXPECT_EQ(comcat.Wait(5000), 99);
  sink.join();
}

}  // namespace
