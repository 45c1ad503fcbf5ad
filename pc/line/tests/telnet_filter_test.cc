#include "pc/line/telnet_filter.h"

#include <gtest/gtest.h>

#include "pc/line/tests/filter_ends.h"

namespace pc {
namespace {

using test::Bytes;
using test::ChainOf;
using test::FilterEnds;
using namespace std::string_literals;

constexpr char kIac = '\xff';

// The caller's data, an escaped 255, a BREAK and a negotiation, cut
// anywhere: the program gets the same bytes with the break in its place,
// and the wire the same answers.
TEST(TelnetLineFilterTest, TakesTheProtocolOutHoweverSplit) {
  const std::string input = std::string("ab") + kIac + kIac + kIac + "\xf3" + "c" + kIac + "\xfd\x03" + "d";
  FilterEnds whole_ends;
  FilterChain whole = ChainOf(&whole_ends, std::make_unique<TelnetLineFilter>(false));
  whole.Receive(Bytes(input), input.size());
  EXPECT_EQ(whole_ends.program, std::string("ab\xff", 3) + std::string(1, '\0') + "cd");
  ASSERT_EQ(whole_ends.statuses.size(), 1u);
  EXPECT_EQ(whole_ends.statuses[0], (std::pair<size_t, uint8_t>{3, kLineBreak}));
  EXPECT_EQ(whole_ends.wire, std::string("\xff\xfb\x03"));  // WILL SGA, as asked
  for (size_t cut = 0; cut <= input.size(); ++cut) {
    FilterEnds ends;
    FilterChain chain = ChainOf(&ends, std::make_unique<TelnetLineFilter>(false));
    test::ReceiveSplit(chain, input, cut);
    EXPECT_EQ(ends.program, whole_ends.program) << cut;
    EXPECT_EQ(ends.statuses, whole_ends.statuses) << cut;
    EXPECT_EQ(ends.wire, whole_ends.wire) << cut;
  }
}

TEST(TelnetLineFilterTest, ADoubled255GoesWholeOrWaits) {
  for (size_t room : {1, 2, 3, 4}) {
    FilterEnds ends;
    FilterChain chain = ChainOf(&ends, std::make_unique<TelnetLineFilter>(false));
    size_t left = room;
    size_t taken = chain.Send(Bytes("x\xffy"), 3, left);
    size_t expected = room < 3 ? 1 : room < 4 ? 2 : 3;
    EXPECT_EQ(taken, expected) << room;
    EXPECT_EQ(ends.wire, std::string("x\xff\xffy").substr(0, expected == 1 ? 1 : expected + 1)) << room;
    EXPECT_EQ(left, room - ends.wire.size()) << room;
  }
  EXPECT_EQ(TelnetLineFilter(false).Widest(), 2u);
}

TEST(TelnetLineFilterTest, OnlyALineThatOpenedTheSessionOffers) {
  FilterEnds owner_ends, taken_over_ends;
  FilterChain owner = ChainOf(&owner_ends, std::make_unique<TelnetLineFilter>(true));
  FilterChain taken_over = ChainOf(&taken_over_ends, std::make_unique<TelnetLineFilter>(false));
  owner.Start();
  taken_over.Start();
  EXPECT_EQ(owner_ends.wire, "\xff\xfb\x00\xff\xfd\x00\xff\xfb\x03\xff\xfd\x03"s);
  EXPECT_EQ(taken_over_ends.wire, "");
  // The program's BREAK is the protocol's.
  EXPECT_TRUE(taken_over.SendBreak());
  EXPECT_EQ(taken_over_ends.wire, "\xff\xf3");
}

// Taking back the program's queued bytes keeps the commands among them, and
// the rest of one whose start has gone out.
TEST(TelnetLineFilterTest, ADiscardKeepsTheCommandsQueued) {
  TelnetLineFilter filter(false);
  filter.Sent(Bytes("data\xff"), 5);
  std::string kept;
  filter.KeepOnDiscard("", "\xfb\x01more\xff\xff\xff\xfd\x03tail", kept);
  EXPECT_EQ(kept, "\xfb\x01\xff\xfd\x03");
  // The line's own bytes ahead are sent as far as the scan goes.
  TelnetLineFilter behind_own(false);
  kept.clear();
  behind_own.KeepOnDiscard("own\xff", "\xfd\x01" "data", kept);
  EXPECT_EQ(kept, "\xfd\x01");
}

}  // namespace
}  // namespace pc
