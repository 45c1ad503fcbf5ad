#include "pc/line/telnet.h"

#include <gtest/gtest.h>
#include <libtelnet.h>

#include <string>

namespace pc {
namespace {

struct Output {
  std::string program;
  std::string peer;
};

// Runs `input` through a filter whose client has (or has not) agreed to
// binary mode, in pieces cut at `cuts`.
Output Filter(const std::string& input, std::vector<size_t> cuts, bool binary_client) {
  Output out;
  TelnetFilter filter(
      [&](const uint8_t* data, size_t n) { out.program.append(reinterpret_cast<const char*>(data), n); },
      [&](const uint8_t* data, size_t n) { out.peer.append(reinterpret_cast<const char*>(data), n); });
  filter.Offer();
  auto feed = [&](const std::string& bytes) {
    filter.Receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  };
  if (binary_client) feed(std::string("\xFF\xFB\x00", 3));  // IAC WILL BINARY
  size_t start = 0;
  cuts.push_back(input.size());
  for (size_t cut : cuts) {
    feed(input.substr(start, cut - start));
    start = cut;
  }
  return out;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

TEST(TelnetFilterTest, OnlyTheCallersDataReachesTheProgramHoweverSplit) {
  const std::string long_subnegotiation =
      Bytes({255, 250, 24}) + std::string(40000, 'S') + Bytes({255, 255}) + "S" + Bytes({255, 240});
  struct Case {
    const char* what;
    std::string input;
    bool binary_client;
    std::string program;
  } cases[] = {
      {"plain text", "hello", false, "hello"},
      {"escaped 255", Bytes({'a', 255, 255, 'b'}), true, Bytes({'a', 255, 'b'})},
      {"commands", Bytes({'a', 255, 241, 'b', 255, 246, 255, 251, 31, 'c', 255, 253, 24, 'd'}), false,
       "abcd"},
      {"subnegotiation", Bytes({'x', 255, 250, 31, 0, 80, 0, 24, 255, 240, 'y'}), false, "xy"},
      {"terminal type reply", Bytes({255, 250, 24, 0}) + "ANSI" + Bytes({255, 240}) + "ok", false, "ok"},
      {"subnegotiation longer than any buffer", "<" + long_subnegotiation + ">", false, "<>"},
      {"bad byte after IAC in a subnegotiation", Bytes({255, 250, 24, 1, 255, 'Q', 'z'}), false, "z"},
      {"compression switched on unasked", Bytes({255, 250, 86, 255, 240}) + "plain", false, "plain"},
      {"NVT line ends", std::string("a\r\nb\r\0c\rd", 9), false, "a\rb\rc\rd"},
      {"binary line ends", std::string("a\r\nb\r\0c", 7), true, std::string("a\r\nb\r\0c", 7)},
  };
  for (const Case& c : cases) {
    std::string whole = Filter(c.input, {}, c.binary_client).program;
    EXPECT_EQ(whole, c.program) << c.what;
    // Every split into two pieces (the long case: a sample of them), and one
    // byte at a time.
    size_t step = c.input.size() > 1000 ? 997 : 1;
    for (size_t cut = 0; cut <= c.input.size(); cut += step)
      ASSERT_EQ(Filter(c.input, {cut}, c.binary_client).program, c.program) << c.what << " cut " << cut;
    if (c.input.size() < 1000) {
      std::vector<size_t> every;
      for (size_t i = 1; i < c.input.size(); ++i) every.push_back(i);
      EXPECT_EQ(Filter(c.input, every, c.binary_client).program, c.program) << c.what << " bytewise";
    }
  }
  // The long subnegotiation split at the offsets where libtelnet's buffer
  // runs out (16 KiB in) and around its end.
  std::string input = "<" + long_subnegotiation + ">";
  for (size_t cut : {size_t{16385}, size_t{16386}, size_t{16387}, input.size() - 3, input.size() - 2})
    EXPECT_EQ(Filter(input, {cut}, false).program, "<>") << cut;
}

TEST(TelnetFilterTest, EndlessSubnegotiationNeverReachesTheProgram) {
  std::string program;
  size_t peer_bytes = 0;
  TelnetFilter filter([&](const uint8_t* d, size_t n) { program.append(reinterpret_cast<const char*>(d), n); },
                      [&](const uint8_t*, size_t n) { peer_bytes += n; });
  const uint8_t start[] = {255, 250, 39};
  filter.Receive(start, sizeof start);
  std::string chunk(65536, 'E');
  for (int i = 0; i < 160; ++i)  // 10 MiB
    filter.Receive(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
  EXPECT_TRUE(program.empty()) << program.size() << " bytes leaked";
  const uint8_t end[] = {255, 240, 'o', 'k'};
  filter.Receive(end, sizeof end);
  EXPECT_EQ(program, "ok");
}

TEST(TelnetFilterTest, OffersAndEscapes) {
  std::string peer;
  TelnetFilter filter([](const uint8_t*, size_t) {},
                      [&](const uint8_t* d, size_t n) { peer.append(reinterpret_cast<const char*>(d), n); });
  filter.Offer();
  EXPECT_EQ(peer, Bytes({255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3}));
  peer.clear();
  const uint8_t data[] = {1, 255, 2, 255, 255};
  filter.Send(data, sizeof data);
  EXPECT_EQ(peer, Bytes({1, 255, 255, 2, 255, 255, 255, 255}));
  // An option the door does not do is refused.
  peer.clear();
  const uint8_t will_naws[] = {255, 251, 31};
  filter.Receive(will_naws, sizeof will_naws);
  EXPECT_EQ(peer, Bytes({255, 254, 31}));
  // Nor does it echo, asked or not: the caller's client shows its typing.
  peer.clear();
  const uint8_t do_echo[] = {255, 253, 1};
  filter.Receive(do_echo, sizeof do_echo);
  EXPECT_EQ(peer, Bytes({255, 252, 1}));
}

// Every option the line is asked about, with its answer to each request:
// it does binary both ways and suppress-go-ahead, and nothing else (not
// echo: the caller's client shows its own typing). A line that has made
// its offers (its own listener) takes the client's agreement or refusal
// without a word; one that has not (a socket the BBS handed over) answers.
// An option refused and then asked for again is agreed to.
TEST(TelnetFilterTest, AnswersToEachRequest) {
  constexpr int kBinary = 0, kEcho = 1, kSga = 3, kTtype = 24, kNaws = 31, kLinemode = 34;
  constexpr int WILL = 251, WONT = 252, DO = 253, DONT = 254;
  struct Case {
    bool offered;
    std::vector<std::pair<int, int>> requests;  // (command, option), in order
    std::string answer;
  } cases[] = {
      // Asked without offers of our own.
      {false, {{WILL, kBinary}}, Bytes({255, DO, kBinary})},
      {false, {{DO, kBinary}}, Bytes({255, WILL, kBinary})},
      {false, {{WONT, kBinary}}, ""},
      {false, {{DONT, kBinary}}, ""},
      {false, {{WILL, kSga}}, Bytes({255, DO, kSga})},
      {false, {{DO, kSga}}, Bytes({255, WILL, kSga})},
      {false, {{WONT, kSga}}, ""},
      {false, {{DONT, kSga}}, ""},
      {false, {{DONT, kBinary}, {DO, kBinary}}, Bytes({255, WILL, kBinary})},
      {false, {{DO, kBinary}, {DONT, kBinary}}, Bytes({255, WILL, kBinary, 255, WONT, kBinary})},
      {false, {{WILL, kBinary}, {WONT, kBinary}}, Bytes({255, DO, kBinary, 255, DONT, kBinary})},
      // After our offers: agreement and refusal need no answer.
      {true, {{WILL, kBinary}, {DO, kBinary}, {WILL, kSga}, {DO, kSga}}, ""},
      {true, {{WONT, kBinary}, {DONT, kBinary}, {WONT, kSga}, {DONT, kSga}}, ""},
      {true, {{DONT, kBinary}, {DO, kBinary}}, Bytes({255, WILL, kBinary})},
      {true, {{WONT, kBinary}, {WILL, kBinary}}, Bytes({255, DO, kBinary})},
      {true, {{DO, kBinary}, {DONT, kBinary}, {DO, kBinary}},
       Bytes({255, WONT, kBinary, 255, WILL, kBinary})},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // The options it refuses, offered or not.
  for (bool offered : {false, true})
    for (int option : {kEcho, kTtype, kNaws, kLinemode}) {
      all.push_back({offered, {{WILL, option}}, Bytes({255, DONT, option})});
      all.push_back({offered, {{DO, option}}, Bytes({255, WONT, option})});
      all.push_back({offered, {{WONT, option}}, ""});
      all.push_back({offered, {{DONT, option}}, ""});
    }
  for (const Case& c : all) {
    std::string peer;
    TelnetFilter filter([](const uint8_t*, size_t) {},
                        [&](const uint8_t* d, size_t n) { peer.append(reinterpret_cast<const char*>(d), n); });
    if (c.offered) filter.Offer();
    peer.clear();
    std::string asked;
    for (auto [command, option] : c.requests) {
      std::string request = Bytes({255, command, option});
      asked += std::to_string(command) + " " + std::to_string(option) + "; ";
      filter.Receive(reinterpret_cast<const uint8_t*>(request.data()), request.size());
    }
    EXPECT_EQ(peer, c.answer) << (c.offered ? "offered: " : "not offered: ") << asked;
  }
}

// Output taken back at any point of a telnet stream keeps every command
// and the rest of whatever the host was in the middle of, and only that.
TEST(TelnetOutputScanTest, KeepsCommandsAndTheSequenceUnderWayWhereverCut) {
  struct Token {
    std::string bytes;
    bool command;
  };
  const std::vector<Token> tokens = {
      {"a", false},
      {Bytes({255, 255}), false},
      {Bytes({255, 251, 1}), true},  // WILL ECHO
      {"b", false},
      {Bytes({255, 255}), false},
      {Bytes({255, 255}), false},
      {Bytes({255, 250, 24, 0, 'x', 255, 255, 'y', 255, 240}), true},  // a subnegotiation
      {Bytes({255, 241}), true},  // NOP
      {"c", false},
  };
  std::string stream;
  for (const Token& t : tokens) stream += t.bytes;
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    std::string expected;
    size_t at = 0;
    for (const Token& t : tokens) {
      size_t end = at + t.bytes.size();
      if (at < cut && cut < end) expected += t.bytes.substr(cut - at);
      else if (at >= cut && t.command) expected += t.bytes;
      at = end;
    }
    for (size_t piece = 1; piece <= 3; ++piece) {
      TelnetOutputScan scan;
      for (size_t i = 0; i < cut; i += piece)
        scan.Sent(reinterpret_cast<const uint8_t*>(stream.data()) + i, std::min(piece, cut - i));
      std::string kept;
      scan.KeepCommands(reinterpret_cast<const uint8_t*>(stream.data()) + cut, stream.size() - cut, kept);
      EXPECT_EQ(kept, expected) << "cut at " << cut << ", sent in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace pc
