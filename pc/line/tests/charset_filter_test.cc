#include "pc/line/charset_filter.h"

#include <gtest/gtest.h>

#include "pc/line/tests/filter_ends.h"

namespace pc {
namespace {

using test::Bytes;
using test::ChainOf;
using test::FilterEnds;

TEST(CharsetFilterTest, DecodesTheCallersUtf8HoweverSplit) {
  const std::string input = "a\u00e9\u2591\xff" "b";
  for (size_t cut = 0; cut <= input.size(); ++cut) {
    FilterEnds ends;
    FilterChain chain = ChainOf(&ends, std::make_unique<CharsetFilter>(true));
    test::ReceiveSplit(chain, input, cut);
    EXPECT_EQ(ends.program, "a\x82\xb0?b") << cut;
  }
  FilterEnds ends;
  FilterChain off = ChainOf(&ends, std::make_unique<CharsetFilter>(false));
  test::ReceiveSplit(off, input, 2);
  EXPECT_EQ(ends.program, input);
}

// Room is counted on the wire: a character goes whole or waits.
TEST(CharsetFilterTest, SendsWholeCharactersAsTheRoomAllows) {
  struct Case {
    bool utf8;
    size_t room;
    size_t taken;
    std::string wire;
    size_t room_left;
  } cases[] = {
      {true, 4, 1, "\u00e9", 2},      // the box glyph's three bytes do not fit in two
      {true, 5, 2, "\u00e9\u2500", 0},
      {true, 1, 0, "", 1},
      {false, 1, 1, "\x82", 0},
  };
  for (const Case& c : cases) {
    FilterEnds ends;
    FilterChain chain = ChainOf(&ends, std::make_unique<CharsetFilter>(c.utf8));
    size_t room = c.room;
    EXPECT_EQ(chain.Send(Bytes("\x82\xc4"), 2, room), c.taken) << c.room;
    EXPECT_EQ(ends.wire, c.wire) << c.room;
    EXPECT_EQ(room, c.room_left) << c.room;
    EXPECT_EQ(chain.Widest(), c.utf8 ? 3u : 1u);
  }
}

TEST(CharsetFilterTest, ADiscardKeepsTheRestOfACharacterPartlySent) {
  CharsetFilter utf8(true), cp437(false);
  std::string kept;
  utf8.KeepOnDiscard("", "\x80\xbfrest", kept);
  EXPECT_EQ(kept, "\x80\xbf");
  kept.clear();
  // Behind the line's own bytes nothing of the program's has gone.
  utf8.KeepOnDiscard("own", "\x80rest", kept);
  cp437.KeepOnDiscard("", "\x80rest", kept);
  EXPECT_EQ(kept, "");
}

}  // namespace
}  // namespace pc
