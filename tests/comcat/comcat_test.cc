// comcat run as a user would: over telnet-listen with a libtelnet client,
// and over a pty.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "pc/line/tests/peer.h"

namespace {

using pc::test::ReadFor;
using pc::test::WriteAll;
using pc::test::FreePort;

struct Comcat {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;

  explicit Comcat(const std::string& com1, std::vector<std::string> args = {}) {
    int i[2], o[2], e[2];
    if (pipe(i) || pipe(o) || pipe(e)) abort();
    pid = fork();
    if (pid == 0) {
      dup2(i[0], 0);
      dup2(o[1], 1);
      dup2(e[1], 2);
      for (int fd : {i[0], i[1], o[0], o[1], e[0], e[1]}) close(fd);
      setenv("VPC_COM1", com1.c_str(), 1);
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
      kill(pid, SIGKILL);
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

TEST(ComcatTest, TelnetCallerBothWaysThenEndOfInput) {
  uint16_t port = FreePort();
  Comcat comcat("telnet-listen:" + std::to_string(port) + ",wait=10");
  int caller = Dial(port);
  ASSERT_GE(caller, 0);
  pc::test::TelnetClient client(caller, /*binary=*/true);
  client.Pump(200);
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

TEST(ComcatTest, HangUpEndsWithStatus99) {
  uint16_t port = FreePort();
  Comcat comcat("telnet-listen:" + std::to_string(port) + ",wait=10");
  int caller = Dial(port);
  ASSERT_GE(caller, 0);
  ReadFor(caller, 200);
  close(caller);
  EXPECT_EQ(comcat.Wait(5000), 99);
  EXPECT_NE(comcat.ErrUntil("carrier lost").find("comcat: carrier lost on COM1"), std::string::npos);
}

TEST(ComcatTest, OverAPty) {
  Comcat comcat("pty,wait=10");
  std::string err = comcat.ErrUntil("\n");
  size_t at = err.find("VPC_COM1: pty ");
  ASSERT_NE(at, std::string::npos) << err;
  std::string path = err.substr(at + 14, err.find('\n', at) - at - 14);
  int pty = open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(pty, 0) << path;
  WriteAll(pty, "typed\r");
  EXPECT_EQ(ReadFor(comcat.out, 3000, 6), "typed\r");
  WriteAll(comcat.in, "shown\n");
  EXPECT_EQ(ReadFor(pty, 3000, 6), "shown\n");  // raw: no newline translation
  close(pty);
  EXPECT_EQ(comcat.Wait(5000), 99);
}

TEST(ComcatTest, PortWithoutALineFailsToOpen) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--port", "2"}, "Failed to open port COM2: error 2950 (no FOSSIL driver answers for the port)"},
      {{"--baud", "57600"}, "Failed to open port COM1: error 8903 (a speed that the layer cannot set)"},
  };
  for (const Case& c : cases) {
    Comcat comcat("stdio", c.args);
    EXPECT_EQ(comcat.Wait(5000), 1);
    EXPECT_NE(comcat.ErrUntil("\n").find(c.message), std::string::npos);
  }
}

}  // namespace
