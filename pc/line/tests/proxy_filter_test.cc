#include "pc/line/proxy_filter.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "pc/line/telnet_filter.h"
#include "pc/line/tests/filter_ends.h"
#include "pc/line/tests/peer.h"
#include "pc/rt/signals.h"

namespace pc {
namespace {

using namespace std::string_literals;
using test::Bytes;
using test::FilterEnds;

int64_t fake_now_ms = 0;
int64_t FakeNow() { return fake_now_ms; }

const std::string kOffers = "\xff\xfb\x00\xff\xfd\x00\xff\xfb\x03\xff\xfd\x03"s;
const std::string kHeader = "PROXY TCP4 203.0.113.7 192.0.2.1 56324 2323\r\n";

// The header under a telnet session of the line's own, as `proxy` and
// telnet-listen put them.
struct ProxiedChain {
  ProxiedChain() {
    fake_now_ms = 5000;
    auto proxy = std::make_unique<ProxyFilter>(FakeNow);
    filter = proxy.get();
    chain = test::ChainOf(&ends, std::move(proxy), std::make_unique<TelnetLineFilter>(true));
    chain.Start();
  }
  FilterEnds ends;
  FilterChain chain;
  ProxyFilter* filter;
};

// Nothing goes to the connection, the offers included, before the header
// has named a caller; what follows it in the same read is the caller's.
TEST(ProxyFilterTest, TheLayersAboveStartOnlyAfterTheHeaderHoweverSplit) {
  const std::string input = kHeader + "hi\xff\xff";
  for (size_t cut = 0; cut <= input.size(); ++cut) {
    ProxiedChain proxied;
    EXPECT_TRUE(proxied.chain.HoldsOutput());
    EXPECT_TRUE(proxied.chain.AwaitsInput());
    proxied.chain.Receive(Bytes(input), cut);
    if (cut < kHeader.size()) {
      EXPECT_EQ(proxied.ends.wire, "") << cut;
      EXPECT_EQ(test::SendAll(proxied.chain, "x"), 0u) << cut;
    }
    proxied.chain.Receive(Bytes(input) + cut, input.size() - cut);
    EXPECT_EQ(proxied.ends.wire, kOffers) << cut;
    EXPECT_EQ(proxied.ends.program, "hi\xff") << cut;
    EXPECT_EQ(proxied.ends.released, 1) << cut;
    EXPECT_EQ(proxied.ends.ended, "") << cut;
    EXPECT_FALSE(proxied.chain.HoldsOutput());
    EXPECT_EQ(proxied.filter->Result().address, "203.0.113.7");
    EXPECT_EQ(proxied.filter->Result().port, 56324);
  }
}

TEST(ProxyFilterTest, AConnectionThatIsNoCallersEndsWithoutAWord) {
  struct Case {
    std::string input;
    std::string why;
    bool quiet;
  } cases[] = {
      {"\xff\xfd\x18hello", "no PROXY header", false},
      {"PROXY TCP4 203.0.113.7 192.0.2.1 56324 99999\r\nhello",
       "a PROXY header line with a malformed address or port", false},
      {"PROXY UNKNOWN\r\n", "the balancer's own connection (PROXY UNKNOWN)", true},
      {"\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00"s, "the balancer's own connection (PROXY LOCAL)", true},
  };
  for (const Case& c : cases) {
    ProxiedChain proxied;
    proxied.chain.Receive(Bytes(c.input), c.input.size());
    EXPECT_EQ(proxied.ends.ended, c.why);
    EXPECT_EQ(proxied.ends.ended_quietly, c.quiet) << c.why;
    EXPECT_EQ(proxied.ends.program, "") << c.why;
    EXPECT_EQ(proxied.ends.wire, "") << c.why;
    EXPECT_TRUE(proxied.chain.HoldsOutput()) << c.why;
    EXPECT_EQ(proxied.chain.NextDeadlineMs(), -1) << c.why;
  }
}

TEST(ProxyFilterTest, AHeaderCutAndLeftSilentEndsTheCall) {
  ProxiedChain proxied;
  proxied.chain.Receive(Bytes(kHeader), 20);
  EXPECT_EQ(proxied.chain.NextDeadlineMs(), 5000 + ProxyFilter::kHeaderWaitMs);
  proxied.chain.Tick(5000 + ProxyFilter::kHeaderWaitMs - 1);
  EXPECT_EQ(proxied.ends.ended, "");
  proxied.chain.Tick(5000 + ProxyFilter::kHeaderWaitMs);
  EXPECT_EQ(proxied.ends.ended, "no whole PROXY header within 1 s");
  EXPECT_FALSE(proxied.ends.ended_quietly);
  // The rest, late, starts nothing.
  proxied.chain.Receive(Bytes(kHeader) + 20, kHeader.size() - 20);
  EXPECT_EQ(proxied.ends.wire, "");
}

TEST(ProxyLineTest, OnlyABalancersConnectionTakesProxy) {
  for (const char* text : {"telnet-listen:0,proxy", "tcp-listen:2323,proxy", "fd:3,proxy", "stdio,telnet,proxy"}) {
    auto settings = ParseLineSettings(text, nullptr);
    ASSERT_TRUE(settings) << text;
    EXPECT_TRUE(settings->proxy) << text;
  }
  EXPECT_FALSE(ParseLineSettings("stdio", nullptr)->proxy);
  for (const char* text : {"tcp:host:23,proxy", "telnet:host:23,proxy", "pty,proxy", "tty:/dev/ttyS0,proxy"}) {
    std::string error;
    EXPECT_FALSE(ParseLineSettings(text, &error)) << text;
    EXPECT_EQ(error, "proxy takes a connection that a balancer made: telnet-listen, tcp-listen, fd: or stdio");
  }
}

// On a real line: the caller behind the balancer gets the show's offers
// after the header, and a connection without one gets a closed connection,
// none of the program's bytes, and the sysop a line that says why.
TEST(ProxyLineTest, ALineReadsTheHeaderFirstAndRefusesAConnectionWithout) {
  SignalsStartup();
  struct Case {
    std::string sent;
    std::string caller_gets;
    std::string program_gets;
    std::string said;
  } cases[] = {
      {kHeader + "hi", kOffers + "shown", "hi", ""},
      {"GET / HTTP/1.1\r\n", "", "", "VPC_COM1: the connection is refused (no PROXY header); carrier is off\n"},
      {"PROXY UNKNOWN\r\n", "", "", ""},
  };
  for (const Case& c : cases) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    setenv("VPC_COM1", ("fd:" + std::to_string(pair[1]) + ",telnet,offer,proxy").c_str(), 1);
    ::testing::internal::CaptureStderr();
    LineStartup();
    Line& line = *LineForCom(1);
    EXPECT_EQ(line.Write(Bytes("shown"), 5), 0u);
    test::WriteAll(pair[0], c.sent);
    bool ended = c.caller_gets.empty();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (ended == line.Carrier() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(line.Carrier(), !ended) << c.sent;
    std::string program;
    while (program.size() < c.program_gets.size() && std::chrono::steady_clock::now() < deadline) {
      uint8_t buffer[64];
      program.append(reinterpret_cast<char*>(buffer), line.Read(buffer, sizeof buffer));
    }
    EXPECT_EQ(program, c.program_gets) << c.sent;
    if (!ended) {
      while (line.Write(Bytes("shown"), 5) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::string caller = test::ReadFor(pair[0], 3000, c.caller_gets.size() + (ended ? 1 : 0));
    EXPECT_EQ(caller, c.caller_gets) << c.sent;
    // A refused connection is closed by the line itself, not left open.
    if (ended) {
      char byte;
      EXPECT_EQ(recv(pair[0], &byte, 1, MSG_DONTWAIT), 0) << c.sent;
    }
    CloseLines();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said) << c.sent;
    unsetenv("VPC_COM1");
    close(pair[0]);
    close(pair[1]);
  }
}

}  // namespace
}  // namespace pc
