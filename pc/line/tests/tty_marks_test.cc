#include "pc/line/tty_marks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/line/line.h"

namespace pc {
namespace {

// What came out: the bytes, with '!' after each one that came marked.
std::string Parse(const std::string& in, size_t split) {
  TtyMarkParser parser;
  std::string seen;
  for (size_t at = 0; at < in.size(); at += split) {
    std::string piece = in.substr(at, split);
    std::vector<uint8_t> out(piece.size());
    bool marked[64];
    size_t n = parser.Feed(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), out.data(), marked);
    for (size_t i = 0; i < n; ++i) {
      seen.push_back(static_cast<char>(out[i]));
      if (marked[i]) seen.push_back('!');
    }
  }
  return seen;
}

TEST(TtyMarkParser, TakesTheDriversMarksApartHoweverTheInputIsSplit) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {std::string("a\377\0\0b", 5), std::string("a\0!b", 4)},  // a break, or a NUL in error
      {std::string("\377\0x", 3), "x!"},                        // x with an error
      {"\377\377", "\377"},                                     // a received 377
      {std::string("\377\377\377\0\377", 5), "\377\377!"},      // 377, then 377 in error
      {"\377q", "q"},                                           // not the driver's
      {std::string("\377\0\377\377\0\0", 6), std::string("\377!\0!", 4)},  // two in a row
  };
  for (const Case& c : cases) {
    for (size_t split = 1; split <= c.in.size(); ++split) {
      SCOPED_TRACE(split);
      EXPECT_EQ(Parse(c.in, split), c.out);
    }
  }
}

TEST(TtyMarkParser, AMarkTakesTheErrorTheDriverCounted) {
  struct Case {
    uint8_t byte;
    TtyErrorCounts counts;
    uint8_t status;
  };
  const Case cases[] = {
      {0, {1, 0, 0}, kLineBreak},          {0, {0, 1, 0}, kLineParityError}, {0, {0, 0, 1}, kLineFramingError},
      {'x', {1, 0, 1}, kLineFramingError}, {'x', {0, 1, 1}, kLineParityError}, {'x', {0, 0, 0}, kLineFramingError},
      {0, {0, 0, 0}, kLineBreak},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.byte});
    TtyErrorCounts counts = c.counts;
    EXPECT_EQ(MarkedByteStatus(c.byte, counts), c.status);
    // One count is used up.
    EXPECT_EQ(counts.breaks + counts.parity + counts.framing,
              std::max(0, c.counts.breaks + c.counts.parity + c.counts.framing - 1));
  }
}

}  // namespace
}  // namespace pc
