#include "pc/line/charset.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/crt/cp437.h"

namespace pc {
namespace {

std::string Encode(const std::string& cp437) {
  std::string out(cp437.size() * Utf8Encoder::kMaxSize, '\0');
  size_t written = 0;
  size_t taken = Utf8Encoder::Encode(reinterpret_cast<const uint8_t*>(cp437.data()), cp437.size(),
                                     reinterpret_cast<uint8_t*>(out.data()), out.size(), written);
  EXPECT_EQ(taken, cp437.size());
  out.resize(written);
  return out;
}

// Decodes `utf8` in pieces cut at `cuts` (offsets, ascending).
std::string Decode(const std::string& utf8, const std::vector<size_t>& cuts = {}) {
  Utf8Decoder decoder;
  std::string out;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(utf8.size());
  for (size_t to : ends) {
    std::string piece(to - from + Utf8Decoder::kMaxGrowth, '\0');
    size_t n = decoder.Decode(reinterpret_cast<const uint8_t*>(utf8.data()) + from, to - from,
                              reinterpret_cast<uint8_t*>(piece.data()));
    EXPECT_LE(n, to - from + Utf8Decoder::kMaxGrowth);
    out.append(piece, 0, n);
    from = to;
  }
  EXPECT_LE(out.size(), utf8.size());
  return out;
}

TEST(Utf8EncoderTest, ControlsAndAsciiStayGlyphsBecomeUtf8) {
  struct Case {
    std::string cp437;
    std::string utf8;
  } cases[] = {
      {"Hello, caller", "Hello, caller"},
      // Colour sequences, line ends, bell, backspace, tab and form feed act
      // on the caller's terminal; their CP437 glyphs would not.
      {"\x1b[0;1;33m\r\n\a\b\t\f\x01\x1a", "\x1b[0;1;33m\r\n\a\b\t\f\x01\x1a"},
      {std::string("\0", 1), std::string("\0", 1)},
      {"\xb0\xb1\xb2\xdb", "\u2591\u2592\u2593\u2588"},
      {"\xc9\xcd\xbb", "\u2554\u2550\u2557"},
      {"\x82\x9c\xe1\xfe", "\u00e9\u00a3\u00df\u25a0"},
      {"\xff\x7f", "\u00a0\u2302"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(c.cp437), c.utf8) << c.cp437;
    size_t size = 0;
    for (unsigned char code : c.cp437) size += Utf8Encoder::Size(code);
    EXPECT_EQ(size, c.utf8.size()) << c.cp437;
  }
}

// With little room, only whole characters go: the output never ends inside
// one, and what was left out is the rest of the input.
TEST(Utf8EncoderTest, TakesOnlyWholeCharactersThatFit) {
  const std::string cp437 = "ab\xdb\xdb" "cdefghij\x82" "klmnopqrstuvwxyz\xb0";
  const std::string whole = Encode(cp437);
  for (size_t room = 0; room <= whole.size(); ++room) {
    std::string out(room, '\0');
    size_t written = 0;
    size_t taken = Utf8Encoder::Encode(reinterpret_cast<const uint8_t*>(cp437.data()), cp437.size(),
                                       reinterpret_cast<uint8_t*>(out.data()), room, written);
    out.resize(written);
    EXPECT_EQ(out, Encode(cp437.substr(0, taken))) << room;
    EXPECT_GT(written + (taken < cp437.size() ? Utf8Encoder::Size(cp437[taken]) : 1), room) << room;
  }
}

TEST(Utf8DecoderTest, CharactersComeBackAsCp437OrQuestionMarks) {
  struct Case {
    std::string utf8;
    std::string cp437;
  } cases[] = {
      {"plain text\r\x7f\x1b[A", "plain text\r\x7f\x1b[A"},
      {"caf\u00e9 \u00a3 \u2593\u2302", "caf\x82 \x9c \xb2\x7f"},
      // CP437 lacks these.
      {"\u20ac \U0001F600 \u00c0", "? ? ?"},
      // Glyphs of control codes are not controls when typed.
      {"\u263a\u2190", "??"},
      // A stray continuation byte, a lead byte that is never valid, a cut
      // sequence, an overlong form of ESC, a surrogate, past U+10FFFF.
      {"a\x80z", "a?z"},
      {"a\xc0\xff", "a??"},
      {"\xe2\x96z", "?z"},
      {"\xc0\x9b[", "??["},
      {"\xed\xa0\x80", "???"},
      {"\xf4\x90\x80\x80", "????"},
      {"\xe2\x96\xe2\x96\x93", "?\xb2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.utf8), c.cp437) << c.utf8;
    // Split at every offset into two pieces, and byte by byte.
    for (size_t cut = 0; cut <= c.utf8.size(); ++cut)
      EXPECT_EQ(Decode(c.utf8, {cut}), c.cp437) << c.utf8 << " cut at " << cut;
    std::vector<size_t> every;
    for (size_t i = 1; i < c.utf8.size(); ++i) every.push_back(i);
    EXPECT_EQ(Decode(c.utf8, every), c.cp437) << c.utf8;
  }
}

TEST(Utf8DecoderTest, EveryGlyphTheEncoderSendsComesBack) {
  std::string all;
  for (int code = 32; code < 256; ++code) all += static_cast<char>(code);
  std::string utf8 = Encode(all);
  EXPECT_EQ(Decode(utf8), all);
  for (size_t cut = 0; cut <= utf8.size(); ++cut) ASSERT_EQ(Decode(utf8, {cut}), all) << cut;
}

}  // namespace
}  // namespace pc
