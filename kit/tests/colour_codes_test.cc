#include "kit/colour_codes.h"

#include <cstring>

#include "kit/tests/kit_fixture.h"

namespace kit {
namespace {

using testing::KitTest;

struct Case {
  const char* in;
  const char* out;
};

std::string Pipe(std::string_view text) {
  pc::Str255 t(text);
  TranslatePipeCodes(t);
  return t.str();
}

std::string At(std::string_view text) {
  pc::Str255 t(text);
  TranslateAtCodes(t);
  return t.str();
}

class ColourCodesTest : public KitTest {};

TEST_F(ColourCodesTest, PipeCodes) {
  Kit.BbsConfig.SetUserColor(1, "\x1b[0;32m");
  Kit.BbsConfig.SetUserColor(2, "");
  const Case cases[] = {
      {"|07", "\x1b[0;37m"},
      {"|15", "\x1b[0;1;37m"},
      {"|00x", "\x1b[0;30mx"},
      {"|20", "\x1b[5;30m"},
      {"|28", "\x1b[5;1;30m"},
      {"|35", "\x1b[5;1;37m"},
      {"|40", "\x1b[40m"},
      {"|41", "\x1b[44m"},
      {"|46", "\x1b[43m"},
      {"|47", "\x1b[47m"},
      {"|51", "\x1b[0;32m"},
      {"|52", ""},  // an empty user colour puts nothing in
      {"|54", "\x1b[0;34m"},
      {"|16abc", "abc"},
      {"|19|36|39|48|50|55|59", ""},
      {"|60", "|60"},
      {"|7x", "|7x"},
      {"||07", "|\x1b[0;37m"},
      {"|07|15", "\x1b[0;37m\x1b[0;1;37m"},
      {"|", "|"},
      {"|4", "|4"},
      {"a|b|", "a|b|"},
      {"|0", "|0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Pipe(c.in), c.out) << c.in;

  Kit.AnsiEnabled = false;
  EXPECT_EQ(Pipe("|07Hi |51there|60"), "Hi there|60");
}

TEST_F(ColourCodesTest, AtCodes) {
  Kit.BbsConfig.SetUserColor(1, "\x1b[0;32m");
  Kit.BbsConfig.SetUserColor(4, "\x1b[1;31m");
  const Case cases[] = {
      {"@X07", "\x1b[0m\x1b[0;37m"},
      {"@x1f", "\x1b[0;1;44m"},
      {"@X1e", "\x1b[1;33;44m"},
      {"@X90", "\x1b[00m"},
      {"@X91", "\x1b[0;32m"},
      {"@X94", "\x1b[1;31m"},
      {"@X92", "\x1b[0;1;34m"},  // the default of UserColor2
      {"@X9A", ""},
      {"@X95@X99@X9f", ""},
      {"@XG0", "@XG0"},
      {"@Y07", "@Y07"},
      {"@XA0", "@XA0"},
      {"@", "@"},
      {"@X", "@X"},
      {"@X7", "@X7"},
      {"1 @ 2", "1 @ 2"},
      {"@@X07@", "@\x1b[0m\x1b[0;37m@"},
      {"a@X0Fb", "a\x1b[0m\x1b[1;37mb"},
  };
  for (const Case& c : cases) EXPECT_EQ(At(c.in), c.out) << c.in;

  Kit.AnsiEnabled = false;
  EXPECT_EQ(Pipe("|07Hi @X1Fthere"), "Hi @X1Fthere");
  EXPECT_EQ(At(Pipe("|07Hi @X1Fthere")), "Hi there");
}

// The rule every attribute code follows, and the fourteen that differ.
std::string RuleText(int high, int low) {
  const std::string digit = "04261537";
  const std::string esc = "\x1b[";
  std::string intensity = low >= 8 ? "1" : "0";
  const std::string fg = "3" + std::string(1, digit[low % 8]);
  if (high == 0) return esc + "0m" + esc + intensity + ";" + fg + "m";
  if (high <= 7) {
    const std::string bg = "4" + std::string(1, digit[high]);
    if (low == 15) return esc + "0;1;" + bg + "m";
    return esc + intensity + ";" + fg + ";" + bg + "m";
  }
  if (low >= 9) intensity = "0";
  return esc + intensity + ";" + fg + "m" + esc + "5m";
}

TEST_F(ColourCodesTest, AtCodeTableIsWhole) {
  ASSERT_EQ(AtCodeTable.size(), 149u);
  const char* hex = "0123456789ABCDEF";
  int i = 0;
  for (int high = 0; high <= 8; ++high) {
    for (int low = 0; low < 16; ++low, ++i) {
      const std::string code = {hex[high], hex[low]};
      EXPECT_EQ(AtCodeTable[i].code, code);
      EXPECT_EQ(AtCodeTable[i].text, RuleText(high, low)) << code;
      EXPECT_EQ(At("@X" + code), RuleText(high, low)) << code;
      EXPECT_EQ(At("@x" + std::string(1, high + '0') + static_cast<char>(std::tolower(hex[low]))),
                RuleText(high, low));
    }
  }
  for (const char* code : {"90", "91", "92", "93", "94"}) EXPECT_EQ(AtCodeTable[i++].code, code);
  EXPECT_EQ(FindAtCode("95"), nullptr);
  // The examples the table was drawn up from.
  EXPECT_EQ(At("@X17"), "\x1b[0;37;44m");
  EXPECT_EQ(At("@X4E"), "\x1b[1;33;41m");
  EXPECT_EQ(At("@X7F"), "\x1b[0;1;47m");
  EXPECT_EQ(At("@X80"), "\x1b[0;30m\x1b[5m");
  EXPECT_EQ(At("@X88"), "\x1b[1;30m\x1b[5m");
  EXPECT_EQ(At("@X89"), "\x1b[0;34m\x1b[5m");
  EXPECT_EQ(At("@X8F"), "\x1b[0;37m\x1b[5m");
}

TEST_F(ColourCodesTest, ResultsAreCutAt255) {
  const std::string many = [] {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "|15";
    return s;
  }();
  EXPECT_EQ(Pipe(many).size(), 255u);
  std::string at;
  for (int i = 0; i < 60; ++i) at += "@X8F";
  EXPECT_EQ(At(at).size(), 255u);
}

// Each text is translated on its own, so texts split anywhere outside a
// code translate to the same bytes as the whole.
TEST_F(ColourCodesTest, SplitOutsideACodeGivesTheSameBytes) {
  const std::string text = "a|07b||15 @X1Fc@ @x07|9|";
  const std::string whole = At(Pipe(text));
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    const std::string a = text.substr(0, cut), b = text.substr(cut);
    const std::string pieces = At(Pipe(a)) + At(Pipe(b));
    const bool inside_code = [&] {
      for (const char* code : {"|07", "|15", "@X1F", "@x07"}) {
        for (std::size_t p = text.find(code); p != std::string::npos; p = text.find(code, p + 1)) {
          if (cut > p && cut < p + std::strlen(code)) return true;
        }
      }
      return false;
    }();
    if (!inside_code) {
      EXPECT_EQ(pieces, whole) << cut;
    }
  }
}

}  // namespace
}  // namespace kit
