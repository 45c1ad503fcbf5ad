// The show on three machines behind HAProxy: each machine is a
// systemd-socket-activate on a loopback port with `logondoor-run --guest
// --node auto --proxy`, and HAProxy in front (balance leastconn,
// send-proxy-v2, health checks on) passes each caller on with a PROXY
// header. Callers come from addresses of their own (127.0.0.2 and up).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>

#include "pc/line/tests/peer.h"
#include "tests/guest/show_callers.h"
#include "tests/support/e2e.h"
#include "tests/support/own_processes.h"

namespace {

namespace fs = std::filesystem;
using show_callers::Caller;
using show_callers::Server;

constexpr int kNodes = 4;

struct Machine {
  std::string dir = e2e::MakeWorkDir();
  Server server;
  bool Start() {
    fs::create_directory(dir + "/tmp");
    return server.Start({LOGONDOOR_RUN_PATH, "--guest", "--node", "auto", "--nodes", std::to_string(kNodes),
                         "--run-dir", dir + "/run", "--proxy"},
                        {{"TMPDIR", dir + "/tmp"}, {"VPC_SCREEN", "none"}}, dir + "/server.txt");
  }
  std::string CallLog() const {
    std::ifstream in(dir + "/run/logondoor.log");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The nodes whose lock a call holds now.
  int HeldNodes() const {
    int held = 0;
    for (int node = 1; node <= kNodes; ++node) {
      int fd = open((dir + "/run/node" + std::to_string(node) + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) ++held;
      close(fd);
    }
    return held;
  }
  bool WaitForCallLog(const std::string& text, size_t times = 1) const {
    for (int waited = 0; waited < 500; ++waited) {
      std::string log = CallLog();
      size_t found = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
      if (found >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

// HAProxy in the foreground, a child of the test, on a free port.
class Balancer {
 public:
  bool Start(const std::string& dir, const std::vector<uint16_t>& machines) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = pc::test::FreePort();
      uint16_t ready_port = pc::test::FreePort();
      std::string config =
          "global\n"
          "  maxconn 256\n"
          "defaults\n"
          "  mode tcp\n"
          "  timeout connect 2s\n"
          "  timeout client 2m\n"
          "  timeout server 2m\n"
          // Bound with the show's frontend, and connected to only to see
          // that the balancer is up: a connection to the show's own would
          // be a call.
          "frontend ready\n"
          "  bind 127.0.0.1:" + std::to_string(ready_port) + "\n"
          "  tcp-request connection reject\n"
          "frontend show\n"
          "  bind 127.0.0.1:" + std::to_string(port_) + "\n"
          "  default_backend machines\n"
          "backend machines\n"
          "  balance leastconn\n";
      for (size_t i = 0; i < machines.size(); ++i)
        config += "  server m" + std::to_string(i + 1) + " 127.0.0.1:" + std::to_string(machines[i]) +
                  " send-proxy-v2 check inter 300ms\n";
      e2e::WriteFile(dir, "haproxy.cfg", config);
      pid_ = fork();
      if (pid_ == 0) {
        setpgid(0, 0);
        int out = open((dir + "/haproxy.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        execl(HAPROXY_PATH, HAPROXY_PATH, "-db", "-f", (dir + "/haproxy.cfg").c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      for (int waited = 0; waited < 300; ++waited) {
        int fd = pc::test::ConnectTo(ready_port);
        if (fd >= 0) {
          close(fd);
          return true;
        }
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;
        usleep(10000);
      }
      Stop();
    }
    return false;
  }
  void Stop() {
    if (pid_ <= 0) return;
    e2e::SignalOwn(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  ~Balancer() { Stop(); }
  uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// A connection straight to a machine, from `source`, that sends `bytes`;
// what it got before the close, or "(still open)".
std::string CallDirectly(uint16_t port, const std::string& source, const std::string& bytes) {
  int fd = show_callers::ConnectFrom(port, source);
  if (fd < 0) return "(no connection)";
  pc::test::WriteAll(fd, bytes);
  std::string got;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) {
      got += "(still open)";
      break;
    }
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return got;
}

std::string Source(int n) { return "127.0.0." + std::to_string(n); }

struct Front {
  std::string dir = e2e::MakeWorkDir();
  Machine machines[3];
  Balancer balancer;
  bool Start() {
    std::vector<uint16_t> ports;
    for (Machine& machine : machines) {
      if (!machine.Start()) return false;
      ports.push_back(machine.server.port());
    }
    if (!balancer.Start(dir, ports)) return false;
    // Let the balancer's health checks (a LOCAL header each) reach every
    // machine before the callers do.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    return true;
  }
};

TEST(BalancerTest, TwelveCallersOnThreeMachinesEachLoggedByTheirOwnAddress) {
  Front front;
  ASSERT_TRUE(front.Start());
  std::vector<std::unique_ptr<Caller>> callers;
  for (int i = 0; i < 3 * kNodes; ++i) {
    callers.push_back(std::make_unique<Caller>(front.balancer.port(), Source(2 + i)));
    // One at a time, as callers come: the balancer counts each before the
    // next, and the show's first byte comes once the call has its node.
    ASSERT_TRUE(callers.back()->WaitFor([](const Caller& c) { return !c.Data().empty(); })) << Source(2 + i);
  }
  for (auto& caller : callers)
    EXPECT_TRUE(caller->WaitFor([](const Caller& c) { return c.SawPrompt(); })) << caller->Data();
  for (const Machine& machine : front.machines) EXPECT_EQ(machine.HeldNodes(), kNodes);
  Caller thirteenth(front.balancer.port(), Source(2 + 3 * kNodes));
  EXPECT_TRUE(thirteenth.WaitFor([](const Caller& c) { return c.Busy() && c.Closed(); }));

  for (auto& caller : callers) caller->PressKeyAtPrompt();
  std::set<std::string> logged;
  std::regex call_line(R"(: error level \d+[^\n]*, from (127\.0\.0\.\d+) port \d+)");
  for (const Machine& machine : front.machines) {
    ASSERT_TRUE(machine.WaitForCallLog(", from 127.0.0.", kNodes)) << machine.CallLog();
    std::string log = machine.CallLog();
    int calls = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), call_line), end; it != end; ++it) {
      ++calls;
      logged.insert((*it)[1]);
    }
    EXPECT_EQ(calls, kNodes) << log;
    // The balancer's address is never a caller's, and its health checks
    // leave no line.
    EXPECT_EQ(log.find("from 127.0.0.1 "), std::string::npos) << log;
    EXPECT_EQ(log.find("refused"), std::string::npos) << log;
  }
  std::set<std::string> expected;
  for (int i = 0; i < 3 * kNodes; ++i) expected.insert(Source(2 + i));
  EXPECT_EQ(logged, expected);
  std::string all_logs;
  for (const Machine& machine : front.machines) all_logs += machine.CallLog();
  EXPECT_NE(all_logs.find("turned away " + Source(2 + 3 * kNodes) + " port "), std::string::npos) << all_logs;
}

// Whoever reaches a machine past the balancer gets no show: without a
// header, or with one that is no good; the machine's log says why, naming
// the connection's own end.
TEST(BalancerTest, AConnectionStraightToAMachineGetsNoShow) {
  Front front;
  ASSERT_TRUE(front.Start());
  const Machine& machine = front.machines[0];
  EXPECT_EQ(CallDirectly(machine.server.port(), Source(30), ""), "");
  EXPECT_EQ(CallDirectly(machine.server.port(), Source(31), "PROXY TCP4 1.2.3.4 5.6.7.8 1 99999\r\n"), "");
  EXPECT_EQ(CallDirectly(machine.server.port(), Source(32), "\xff\xfd\x18"), "");
  ASSERT_TRUE(machine.WaitForCallLog("refused", 3)) << machine.CallLog();
  std::string log = machine.CallLog();
  EXPECT_NE(log.find("the connection is refused: no whole PROXY header within 1 s, from 127.0.0.30 port "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("the connection is refused: a PROXY header line with a malformed address or port, from "
                     "127.0.0.31 port "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("the connection is refused: no PROXY header, from 127.0.0.32 port "), std::string::npos) << log;
}

// Eight callers from one address, held at their prompts, take at most that
// address's share on each machine: a caller from another gets the show.
TEST(BalancerTest, OneAddressKeepsNoOtherCallerOut) {
  Front front;
  ASSERT_TRUE(front.Start());
  std::vector<std::unique_ptr<Caller>> crowd;
  for (int i = 0; i < 8; ++i) {
    crowd.push_back(std::make_unique<Caller>(front.balancer.port(), Source(40)));
    ASSERT_TRUE(crowd.back()->WaitFor([](const Caller& c) { return c.SawPrompt() || c.Closed(); }));
  }
  int shown = 0;
  for (auto& caller : crowd) shown += caller->SawPrompt() && !caller->Closed();
  EXPECT_GE(shown, 1);
  EXPECT_LE(shown, 3);
  Caller other(front.balancer.port(), Source(41));
  EXPECT_TRUE(other.WaitFor([](const Caller& c) { return c.SawPrompt(); })) << other.Data();
}

}  // namespace
