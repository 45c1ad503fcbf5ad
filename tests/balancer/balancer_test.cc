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
#include "tests/balancer/front.h"
#include "tests/guest/show_callers.h"
#include "tests/support/e2e.h"
#include "tests/support/own_processes.h"

namespace {

namespace fs = std::filesystem;
using balancer::Front;
using balancer::kNodes;
using balancer::Machine;
using balancer::Source;
using show_callers::Caller;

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
