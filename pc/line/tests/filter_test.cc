#include "pc/line/filter.h"

#include <gtest/gtest.h>

#include "pc/line/tests/filter_ends.h"

namespace pc {
namespace {

using test::Bytes;
using test::FilterEnds;
using namespace std::string_literals;

FilterChain ChainFor(const char* setting, FilterEnds& ends) {
  auto settings = ParseLineSettings(setting, nullptr);
  EXPECT_TRUE(settings) << setting;
  return BuildFilterChain(*settings, &ends);
}

// The order of the layers shows in what a 255 becomes: the program's CP437
// 255 is UTF-8 before telnet sees it (and so never doubled), and a caller's
// escaped 255 is telnet's before the charset decodes it.
TEST(FilterChainTest, TheLayersStandInTheirOrder) {
  struct Case {
    const char* setting;
    std::string wire;
    std::string program;
    size_t widest;
  } cases[] = {
      {"stdio", "\xff", "\xff\xff", 1},
      {"stdio,telnet", "\xff\xff", "\xff", 2},
      {"stdio,charset=utf8", "\xc2\xa0", "??", 3},
      {"stdio,telnet,charset=utf8", "\xc2\xa0", "?", 3},
  };
  for (const Case& c : cases) {
    FilterEnds ends;
    FilterChain chain = ChainFor(c.setting, ends);
    chain.Start();
    EXPECT_EQ(test::SendAll(chain, "\xff"), 1u) << c.setting;
    EXPECT_EQ(ends.wire, c.wire) << c.setting;
    chain.Receive(Bytes("\xff\xff"), 2);
    EXPECT_EQ(ends.program, c.program) << c.setting;
    EXPECT_EQ(chain.Widest(), c.widest) << c.setting;
  }
}

// A line opens the telnet session (and with charset=auto asks the terminal
// type and echoes during the probe) only where no BBS negotiated it.
TEST(FilterChainTest, OffersOnlyOnASessionOfItsOwn) {
  struct Case {
    const char* setting;
    std::string wire_start;
  } cases[] = {
      {"telnet-listen:0", "\xff\xfb\x00\xff\xfd\x00\xff\xfb\x03\xff\xfd\x03"s},
      {"fd:0,telnet,offer", "\xff\xfb\x00\xff\xfd\x00\xff\xfb\x03\xff\xfd\x03"s},
      {"fd:0,telnet", ""},
      {"telnet:host:23", ""},
      {"telnet-listen:0,charset=auto", "\xff\xfb\x00\xff\xfd\x00\xff\xfb\x03\xff\xfd\x03\xff\xfd\x18\xff\xfb\x01\x1b[6n"s},
      {"fd:0,telnet,charset=auto", "\x1b[6n"},
  };
  for (const Case& c : cases) {
    FilterEnds ends;
    FilterChain chain = ChainFor(c.setting, ends);
    chain.Start();
    EXPECT_EQ(ends.wire.substr(0, c.wire_start.size()), c.wire_start) << c.setting;
    if (c.wire_start.empty()) {
      EXPECT_EQ(ends.wire, "") << c.setting;
    }
  }
}

}  // namespace
}  // namespace pc
