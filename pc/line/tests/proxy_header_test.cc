#include "pc/line/proxy_header.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

namespace pc {
namespace {

using namespace std::string_literals;

struct Fed {
  ProxyResult result;
  size_t taken = 0;
  int results_heard = 0;
};

// Feeds `input` in pieces of `step` bytes after a first piece of `first`.
Fed FeedPieces(const std::string& input, size_t first, size_t step) {
  Fed fed;
  ProxyHeaderParser parser([&](const ProxyResult&) { ++fed.results_heard; });
  const uint8_t* data = reinterpret_cast<const uint8_t*>(input.data());
  size_t at = 0;
  for (size_t piece = first; at < input.size(); piece = step) {
    size_t n = std::min(piece, input.size() - at);
    size_t taken = parser.Feed(data + at, n);
    EXPECT_LE(taken, n);
    fed.taken += taken;
    // Once settled, the rest is the caller's stream.
    if (parser.Settled()) break;
    EXPECT_EQ(taken, n);
    at += n;
  }
  fed.result = parser.Result();
  return fed;
}

std::string V2(uint8_t version_command, uint8_t family, const std::string& block) {
  std::string header = "\r\n\r\n\0\r\nQUIT\n"s;
  header += static_cast<char>(version_command);
  header += static_cast<char>(family);
  header += static_cast<char>(block.size() >> 8);
  header += static_cast<char>(block.size() & 0xFF);
  return header + block;
}

const std::string kInet4Block = "\xcb\x00\x71\x07" "\xc0\x00\x02\x01" "\xdc\x04" "\x09\x13"s;  // 203.0.113.7:56324 to 192.0.2.1:2323
const std::string kInet6Block =
    "\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x07" "\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01" "\x04\x00" "\x00\x17"s;

struct Case {
  std::string header;
  ProxyOutcome outcome;
  std::string address;  // or, for the rest, what `why` holds
  uint16_t port;
};

const Case kCases[] = {
    {"PROXY TCP4 203.0.113.7 192.0.2.1 56324 2323\r\n", ProxyOutcome::kCaller, "203.0.113.7", 56324},
    {"PROXY TCP6 2001:db8::7 2001:db8::1 1024 23\r\n", ProxyOutcome::kCaller, "2001:db8::7", 1024},
    {"PROXY UNKNOWN\r\n", ProxyOutcome::kNoCaller, "UNKNOWN", 0},
    {"PROXY UNKNOWN ffff:f...f:ffff ffff:f...f:ffff 65535 65535\r\n", ProxyOutcome::kNoCaller, "UNKNOWN", 0},
    {V2(0x21, 0x11, kInet4Block), ProxyOutcome::kCaller, "203.0.113.7", 56324},
    {V2(0x21, 0x21, kInet6Block), ProxyOutcome::kCaller, "2001:db8::7", 1024},
    // Extensions after the addresses are skipped, unread.
    {V2(0x21, 0x11, kInet4Block + "\x04\x00\x03\xff\xff\xff"s), ProxyOutcome::kCaller, "203.0.113.7", 56324},
    {V2(0x20, 0x00, ""), ProxyOutcome::kNoCaller, "LOCAL", 0},
    {V2(0x20, 0x11, kInet4Block), ProxyOutcome::kNoCaller, "LOCAL", 0},
    {V2(0x21, 0x00, ""), ProxyOutcome::kNoCaller, "UNSPEC", 0},
};

TEST(ProxyHeaderParserTest, TakesTheCallerFromEitherVersionHoweverSplit) {
  for (const Case& c : kCases) {
    const std::string input = c.header + "\xff\xfd\x18rest";
    for (size_t first = 0; first <= input.size(); ++first) {
      for (size_t step : {size_t{1}, input.size()}) {
        Fed fed = FeedPieces(input, first, step);
        ASSERT_EQ(fed.result.outcome, c.outcome) << c.header << " first " << first << ": " << fed.result.why;
        EXPECT_EQ(fed.taken, c.header.size()) << c.header << " first " << first;
        EXPECT_EQ(fed.results_heard, 1);
        if (c.outcome == ProxyOutcome::kCaller) {
          EXPECT_EQ(fed.result.address, c.address) << c.header;
          EXPECT_EQ(fed.result.port, c.port) << c.header;
          EXPECT_EQ(fed.result.family, c.address.find(':') == std::string::npos ? AF_INET : AF_INET6);
        } else {
          EXPECT_EQ(fed.result.why, c.address) << c.header;
          EXPECT_EQ(fed.result.address, "");
        }
      }
    }
  }
}

// A wrong byte settles at once, however many follow; a header past its
// bound settles at the bound, not when the peer stops.
TEST(ProxyHeaderParserTest, RefusesWhatIsNoGoodHeaderAsSoonAsItShows) {
  struct Bad {
    std::string input;
    size_t settles_after;  // bytes taken when it is refused
    std::string why;
  } cases[] = {
      {"\xff\xfd\x18" "GET", 1, "no PROXY header"},
      {"GET / HTTP/1.0\r\n", 1, "no PROXY header"},
      {"PROXI TCP4", 5, "no PROXY header"},
      {"\r\n\r\n\0\r\nQUIX\n"s, 11, "no PROXY header (a wrong signature)"},
      {"PROXY TCP4 203.0.113.300 192.0.2.1 1 23\r\n", 41, "a PROXY header line with a malformed address or port"},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 65536 23\r\n", 37, "a PROXY header line with a malformed address or port"},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 -1 23\r\n", 34, "a PROXY header line with a malformed address or port"},
      {"PROXY TCP4 2001:db8::1 5.6.7.8 1 23\r\n", 37, "a PROXY header line with a malformed address or port"},
      {"PROXY TCP4 1.2.3.4  5.6.7.8 1 23\r\n", 34, "a PROXY header line with a malformed address or port"},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 1 23 9\r\n", 35, "a PROXY header line with a malformed address or port"},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 1 23\n", 32, "a PROXY header line that ends without CR LF"},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 1 2\r3\r\n", 34, "a PROXY header line that is not text"},
      {"PROXY UDP4 1.2.3.4 5.6.7.8 1 23\r\n", 33, "a PROXY header line for neither TCP4, TCP6 nor UNKNOWN"},
      {"PROXY UNKNOWN " + std::string(200, 'x'), 107, "a PROXY header line longer than 107 bytes"},
      {V2(0x11, 0x11, kInet4Block), 16, "a PROXY header of version 1"},
      {V2(0x22, 0x11, kInet4Block), 16, "a PROXY header with command 2"},
      {V2(0x21, 0x11, kInet4Block + std::string(205, 'x')), 16, "a PROXY header of 233 bytes, longer than 232"},
      {V2(0x21, 0x11, kInet4Block.substr(0, 8)), 24, "a PROXY header whose address block is cut short"},
      {V2(0x21, 0x21, kInet4Block), 28, "a PROXY header whose address block is cut short"},
      {V2(0x21, 0x31, std::string(216, '\0')), 232, "a PROXY header for other than TCP over IPv4 or IPv6"},
      {V2(0x21, 0x12, kInet4Block), 28, "a PROXY header for other than TCP over IPv4 or IPv6"},
  };
  for (const Bad& c : cases) {
    for (size_t first = 0; first <= c.input.size(); ++first) {
      Fed fed = FeedPieces(c.input + "more", first, 1);
      ASSERT_EQ(fed.result.outcome, ProxyOutcome::kRejected) << c.input << " first " << first;
      EXPECT_EQ(fed.result.why, c.why) << c.input;
      EXPECT_EQ(fed.taken, c.settles_after) << c.input << " first " << first;
      EXPECT_EQ(fed.results_heard, 1);
    }
  }
}

TEST(ProxyHeaderParserTest, ACutHeaderStaysPending) {
  for (const std::string& header : {kCases[0].header, kCases[4].header}) {
    ProxyHeaderParser parser;
    EXPECT_EQ(parser.Feed(reinterpret_cast<const uint8_t*>(header.data()), header.size() - 1), header.size() - 1);
    EXPECT_FALSE(parser.Settled());
  }
}

}  // namespace
}  // namespace pc
