// The local ANSI emulator, driven through WriteLocal onto the real console
// (no renderer). Every case is also fed split at every offset and byte by
// byte, and must leave the same screen and state.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pc/crt/screen_view.h"
#include "terminal/tests/terminal_fixture.h"

namespace terminal {
namespace {

struct Settings {
  bool ignore_mode_change = true;
  bool erase_default_zero = false;
  bool reverse_drops_blink = false;
  bool hold_at_right_edge = false;
};

struct Probe {
  int x, y;
  int ch;
  int attr;
};

struct Case {
  const char* name;
  std::string input;
  int x = 1, y = 1;     // cursor before the input
  int attr = 7;         // attribute before the input
  bool filled = false;  // the screen starts full of '#' (but for the last cell)
  Settings settings{};
  // After the input:
  int want_x, want_y, want_attr;
  std::vector<std::pair<int, std::string>> rows{};  // row -> text, trailing blanks cut
  std::pair<int, int> blank_rows{0, -1};            // rows expected empty
  std::vector<Probe> probes{};
  bool rings = false;  // the two-tone bell sounded
};

std::string Hashes(int n) { return std::string(n, '#'); }
std::string Spaces(int n) { return std::string(n, ' '); }

std::string RowText(int y) {
  std::string text;
  for (int x = 1; x <= pc::ScreenCols(); ++x) text += static_cast<char>(pc::CellAt(x, y).ch);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// What a run leaves behind, for comparing the split feeds with the whole.
struct Snapshot {
  std::vector<uint8_t> cells;
  int x, y, attr, cols;
  bool reverse, bold, blink;
  int saved_x, saved_y, width;
  ParserPhase state;
  std::string pending;
  int param_count;
  std::array<uint8_t, kMaxParams> digits;
  std::array<uint16_t, kMaxParams> numbers;
  int64_t elapsed_us;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(int64_t started_us) {
  Snapshot s;
  const pc::ScreenView view = pc::CurrentScreen();
  s.cells.resize(static_cast<std::size_t>(view.rows) * view.cols * 2);
  std::size_t i = 0;
  for (int y = 0; y < view.rows; ++y) {
    for (int x = 0; x < view.cols; ++x) {
      s.cells[i++] = view.At(x, y).ch;
      s.cells[i++] = view.At(x, y).attr;
    }
  }
  s.x = pc::WhereX();
  s.y = pc::WhereY();
  s.attr = pc::TextAttr;
  s.cols = pc::ScreenCols();
  s.reverse = ReverseOn;
  s.bold = BoldOn;
  s.blink = BlinkOn;
  s.saved_x = SavedX;
  s.saved_y = SavedY;
  s.width = ScreenWidth;
  s.state = ParserState;
  s.pending = PendingBytes.str();
  s.param_count = ParamCount;
  s.digits = ParamDigits;
  s.numbers = ParamNumber;
  s.elapsed_us = pc::PcMicros() - started_us;
  return s;
}

int64_t Prepare(const Case& c) {
  testing::FreshTerminal();
  IgnoreModeChange = c.settings.ignore_mode_change;
  EraseDefaultZero = c.settings.erase_default_zero;
  ReverseDropsBlink = c.settings.reverse_drops_blink;
  HoldAtRightEdge = c.settings.hold_at_right_edge;
  if (c.filled) {
    // Row 25 stops one short: the last cell would scroll the screen.
    pc::ConsoleWrite(std::string(80 * 25 - 1, '#'));
  }
  pc::GotoXY(c.x, c.y);
  pc::TextAttr = c.attr;
  return pc::PcMicros();
}

Snapshot RunWhole(const Case& c) {
  int64_t start = Prepare(c);
  WriteLocal(Str255(c.input));
  return Take(start);
}

const Case kCases[] = {
    // Text and the console's own controls.
    {.name = "plain text", .input = "Hi", .want_x = 3, .want_y = 1, .want_attr = 7,
     .rows = {{1, "Hi"}}},
    {.name = "CR LF, BS, TAB as a glyph", .input = "ab\r\ncd\bX\tz", .want_x = 5, .want_y = 2,
     .want_attr = 7, .rows = {{1, "ab"}, {2, "cX\tz"}}},
    {.name = "wrap at the right edge", .input = "xy", .x = 80, .y = 3, .want_x = 2, .want_y = 4,
     .want_attr = 7, .rows = {{3, Spaces(79) + "x"}, {4, "y"}}},
    {.name = "FF in text clears the screen", .input = "ab\fc", .filled = true, .want_x = 2,
     .want_y = 1, .want_attr = 7, .rows = {{1, "c"}}, .blank_rows = {2, 25}},
    {.name = "BEL in text sounds the two tones", .input = "a\ab", .want_x = 3, .want_y = 1,
     .want_attr = 7, .rows = {{1, "ab"}}, .rings = true},
    {.name = "LF scrolling at the bottom leaves a black row",
     .input = "x\n", .x = 1, .y = 25, .attr = 0x1F, .want_x = 2, .want_y = 25, .want_attr = 0x1F,
     .rows = {{24, "x"}},
     .probes = {{1, 24, 'x', 0x1F}, {1, 25, ' ', 0x0F}, {80, 25, ' ', 0x0F}}},

    // Abandoned and unknown sequences are shown less their ESC.
    {.name = "ESC and not [", .input = "\033x", .want_x = 2, .want_y = 1, .want_attr = 7,
     .rows = {{1, "x"}}},
    {.name = "ESC BEL is the console's beep", .input = "\033\a", .want_x = 1, .want_y = 1,
     .want_attr = 7},
    {.name = "ESC [ BEL is a final without meaning", .input = "\033[\a", .want_x = 2, .want_y = 1,
     .want_attr = 7, .rows = {{1, "["}}, .rings = true},
    {.name = "ESC [ FF shows [ and clears", .input = "\033[\f", .filled = true, .want_x = 1,
     .want_y = 1, .want_attr = 7, .blank_rows = {1, 25}},
    {.name = "ESC LF is written plainly, in the current attribute",
     .input = "\033\n", .x = 1, .y = 25, .attr = 0x17, .want_x = 1, .want_y = 25,
     .want_attr = 0x17, .probes = {{1, 25, ' ', 0x17}}},
    {.name = "two ; in a row", .input = "\033[1;;5H", .want_x = 7, .want_y = 1, .want_attr = 7,
     .rows = {{1, "[1;;5H"}}},
    {.name = "a sixth parameter", .input = "\033[1;2;3;4;5;6m", .want_x = 13, .want_y = 1,
     .want_attr = 7, .rows = {{1, "[1;2;3;4;56m"}}},
    {.name = "unknown final", .input = "\033[2Z", .want_x = 4, .want_y = 1, .want_attr = 7,
     .rows = {{1, "[2Z"}}},
    {.name = "only ten bytes are kept", .input = "\033[12;4567890X", .want_x = 11, .want_y = 1,
     .want_attr = 7, .rows = {{1, "[12;456789"}}},
    {.name = "ESC is a final byte too", .input = "\033[1\033[2J", .want_x = 7, .want_y = 1,
     .want_attr = 7, .rows = {{1, "[1\033[2J"}}},
    {.name = "mode changes are ignored", .input = "\033[?7h\033[=3h\033[1l", .want_x = 1,
     .want_y = 1, .want_attr = 7},

    // Cursor moves.
    {.name = "H row and column", .input = "\033[5;10H", .want_x = 10, .want_y = 5, .want_attr = 7},
    {.name = "f as H", .input = "\033[7;2f", .want_x = 2, .want_y = 7, .want_attr = 7},
    {.name = "H without row", .input = "\033[;10H", .x = 40, .y = 9, .want_x = 10, .want_y = 1,
     .want_attr = 7},
    {.name = "H without column", .input = "\033[10H", .x = 40, .y = 9, .want_x = 1, .want_y = 10,
     .want_attr = 7},
    {.name = "H home", .input = "\033[H", .x = 40, .y = 9, .want_x = 1, .want_y = 1,
     .want_attr = 7},
    {.name = "H outside the screen stays", .input = "\033[30;90H", .x = 4, .y = 6, .want_x = 4,
     .want_y = 6, .want_attr = 7},
    {.name = "H at 0;0 is 1;1", .input = "\033[0;0H", .x = 4, .y = 6, .want_x = 1, .want_y = 1,
     .want_attr = 7},
    {.name = "0 A is one up", .input = "\033[0A", .x = 3, .y = 5, .want_x = 3, .want_y = 4,
     .want_attr = 7},
    {.name = "A stops at the top", .input = "\033[5A", .x = 3, .y = 3, .want_x = 3, .want_y = 1,
     .want_attr = 7},
    {.name = "B past the bottom stays", .input = "\033[5B", .x = 3, .y = 23, .want_x = 3,
     .want_y = 23, .want_attr = 7},
    {.name = "B", .input = "\033[B", .x = 3, .y = 23, .want_x = 3, .want_y = 24, .want_attr = 7},
    {.name = "C past the edge stays", .input = "\033[3C", .x = 78, .y = 2, .want_x = 78,
     .want_y = 2, .want_attr = 7},
    {.name = "C takes five digits and 0 is 1", .input = "\033[0000015C", .x = 10, .y = 2,
     .want_x = 11, .want_y = 2, .want_attr = 7},
    {.name = "C wraps to the low 8 bits of the column", .input = "\033[261C", .want_x = 6,
     .want_y = 1, .want_attr = 7},
    {.name = "D stops at the left", .input = "\033[20D", .x = 5, .y = 2, .want_x = 1, .want_y = 2,
     .want_attr = 7},
    {.name = "save and restore", .input = "\033[3;4H\033[s\033[20;30Hab\033[uc", .want_x = 5,
     .want_y = 3, .want_attr = 7, .rows = {{3, "   c"}, {20, Spaces(29) + "ab"}}},
    {.name = "restore before save goes home", .input = "\033[u", .x = 30, .y = 10, .want_x = 1,
     .want_y = 1, .want_attr = 7},

    // Erasing.
    {.name = "J without parameter clears all", .input = "\033[J", .x = 10, .y = 5, .filled = true,
     .want_x = 1, .want_y = 1, .want_attr = 7, .blank_rows = {1, 25}},
    {.name = "0 J to the end of the screen", .input = "\033[0J", .x = 10, .y = 5, .filled = true,
     .want_x = 10, .want_y = 5, .want_attr = 7,
     .rows = {{1, Hashes(80)}, {4, Hashes(80)}, {5, Hashes(9)}}, .blank_rows = {6, 25}},
    {.name = "1 J from the start of the screen", .input = "\033[1J", .x = 10, .y = 5,
     .filled = true, .want_x = 10, .want_y = 5, .want_attr = 7,
     .rows = {{5, Spaces(10) + Hashes(70)}, {6, Hashes(80)}}, .blank_rows = {1, 4}},
    {.name = "1 J in the last cell does not scroll", .input = "\033[1J", .x = 80, .y = 25,
     .filled = true, .want_x = 80, .want_y = 25, .want_attr = 7, .blank_rows = {1, 25}},
    {.name = "J blanks in the current attribute", .input = "\033[44m\033[0J", .x = 79, .y = 25,
     .want_x = 79, .want_y = 25, .want_attr = 0x17,
     .probes = {{78, 25, ' ', 7}, {79, 25, ' ', 0x17}, {80, 25, ' ', 0x17}}},
    {.name = "3 J does nothing", .input = "\033[3J", .x = 10, .y = 5, .filled = true,
     .want_x = 10, .want_y = 5, .want_attr = 7, .rows = {{1, Hashes(80)}, {25, Hashes(79)}}},
    {.name = "K without parameter clears the row", .input = "\033[K", .x = 10, .y = 5,
     .filled = true, .want_x = 10, .want_y = 5, .want_attr = 7, .blank_rows = {5, 5}},
    {.name = "0 K to the end of the row", .input = "\033[0K", .x = 10, .y = 5, .filled = true,
     .want_x = 10, .want_y = 5, .want_attr = 7, .rows = {{5, Hashes(9)}, {6, Hashes(80)}}},
    {.name = "1 K from the start of the row", .input = "\033[1K", .x = 10, .y = 5, .filled = true,
     .want_x = 10, .want_y = 5, .want_attr = 7,
     .rows = {{4, Hashes(80)}, {5, Spaces(10) + Hashes(70)}}},
    {.name = "1 K at column 1 clears that one cell", .input = "\033[1K", .x = 1, .y = 5, .filled = true,
     .want_x = 1, .want_y = 5, .want_attr = 7, .rows = {{5, " " + Hashes(79)}}},
    {.name = "2 K", .input = "\033[2K", .x = 10, .y = 25, .filled = true, .want_x = 10,
     .want_y = 25, .want_attr = 7, .rows = {{24, Hashes(80)}}, .blank_rows = {25, 25}},
    {.name = "9 K does nothing", .input = "\033[9K", .x = 10, .y = 5, .filled = true,
     .want_x = 10, .want_y = 5, .want_attr = 7, .rows = {{5, Hashes(80)}}},

    // Graphic rendition, parameter by parameter.
    {.name = "m without parameter is bold", .input = "\033[m", .want_x = 1, .want_y = 1,
     .want_attr = 0x0F},
    {.name = "0 m resets", .input = "\033[0m", .attr = 0x9E, .want_x = 1, .want_y = 1,
     .want_attr = 7},
    {.name = "an empty last parameter is 1", .input = "\033[0;m", .attr = 0x1E, .want_x = 1,
     .want_y = 1, .want_attr = 0x0F},
    {.name = "bold red, then blue, then reverse", .input = "\033[1;31mA\033[44mB\033[7mC",
     .want_x = 4, .want_y = 1, .want_attr = 201, .rows = {{1, "ABC"}},
     .probes = {{1, 1, 'A', 12}, {2, 1, 'B', 28}, {3, 1, 'C', 201}}},
    {.name = "then a background colour clears blink", .input = "\033[34;41m", .attr = 0x8F,
     .want_x = 1, .want_y = 1, .want_attr = 0x41},
    {.name = "a foreground colour clears the bright bit and keeps blink", .input = "\033[34m", .attr = 0x9F,
     .want_x = 1, .want_y = 1, .want_attr = 0x91},
    {.name = "blink", .input = "\033[5m", .want_x = 1, .want_y = 1, .want_attr = 0x87},
    {.name = "concealed is black on black, whatever the background", .input = "\033[44m\033[8m",
     .want_x = 1, .want_y = 1, .want_attr = 0x00},
    {.name = "concealed, then bold", .input = "\033[8;1m", .want_x = 1, .want_y = 1,
     .want_attr = 0x08},
    {.name = "27 ends reverse", .input = "\033[7m\033[27m", .want_x = 1, .want_y = 1,
     .want_attr = 7},
    {.name = "reverse, bold, then a colour", .input = "\033[7;1;32m", .want_x = 1, .want_y = 1,
     .want_attr = 0x28},
    {.name = "unnamed values change nothing", .input = "\033[1m\033[22;24;25;39;49m",
     .attr = 0x16, .want_x = 1, .want_y = 1, .want_attr = 0x1E},

    // The settings the door leaves fixed, set the other way.
    {.name = "erase default zero: J", .input = "\033[J", .x = 10, .y = 5, .filled = true,
     .settings = {.erase_default_zero = true}, .want_x = 10, .want_y = 5, .want_attr = 7,
     .rows = {{5, Hashes(9)}}, .blank_rows = {6, 25}},
    {.name = "erase default zero: K", .input = "\033[K", .x = 10, .y = 5, .filled = true,
     .settings = {.erase_default_zero = true}, .want_x = 10, .want_y = 5, .want_attr = 7,
     .rows = {{5, Hashes(9)}}},
    {.name = "reverse drops blink", .input = "\033[7m", .attr = 0x1F,
     .settings = {.reverse_drops_blink = true}, .want_x = 1, .want_y = 1, .want_attr = 0x71},
    {.name = "reverse keeps blink", .input = "\033[7m", .attr = 0x1F, .want_x = 1, .want_y = 1,
     .want_attr = 0xF1},
    {.name = "hold at the right edge", .input = "xyz", .x = 79, .y = 5,
     .settings = {.hold_at_right_edge = true}, .want_x = 80, .want_y = 5, .want_attr = 7,
     .rows = {{5, Spaces(78) + "xz"}}},
    {.name = "hold at the right edge, bottom row", .input = "x", .x = 80, .y = 25,
     .settings = {.hold_at_right_edge = true}, .want_x = 80, .want_y = 24, .want_attr = 7,
     .rows = {{24, Spaces(79) + "x"}}},
    {.name = "hold at the right edge, not for CR", .input = "\r", .x = 80, .y = 5,
     .settings = {.hold_at_right_edge = true}, .want_x = 1, .want_y = 5, .want_attr = 7},
    {.name = "mode change to 40 columns", .input = "\033[1h", .settings = {.ignore_mode_change = false},
     .want_x = 1, .want_y = 1, .want_attr = 7},
    {.name = "mode change back to 80 columns", .input = "\033[0l\033[3l",
     .settings = {.ignore_mode_change = false}, .want_x = 1, .want_y = 1, .want_attr = 7},
    {.name = "mode change to an unknown mode", .input = "\033[7h",
     .settings = {.ignore_mode_change = false}, .want_x = 1, .want_y = 1, .want_attr = 7},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EmulatorTest : public ::testing::TestWithParam<Case> {};

TEST_P(EmulatorTest, Screen) {
  const Case& c = GetParam();
  Snapshot s = RunWhole(c);
  EXPECT_EQ(s.x, c.want_x);
  EXPECT_EQ(s.y, c.want_y);
  EXPECT_EQ(s.attr, c.want_attr);
  EXPECT_EQ(s.state, ParserPhase::Ground);
  std::vector<std::optional<std::string>> want(26);
  if (c.filled) {
    for (int y = 1; y <= 25; ++y) want[y] = Hashes(y == 25 ? 79 : 80);
  } else {
    for (int y = 1; y <= 25; ++y) want[y] = "";
  }
  for (int y = c.blank_rows.first; y <= c.blank_rows.second; ++y) want[y] = "";
  for (const auto& [y, text] : c.rows) want[y] = text;
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(RowText(y), *want[y]) << "row " << y;
  for (const Probe& p : c.probes) {
    pc::ScreenCell cell = pc::CellAt(p.x, p.y);
    EXPECT_EQ(cell.ch, p.ch) << "at " << p.x << "," << p.y;
    EXPECT_EQ(cell.attr, p.attr) << "at " << p.x << "," << p.y;
  }
  const int64_t bell_us = (150 + 100) * 1000;
  if (c.rings) {
    EXPECT_GE(s.elapsed_us, bell_us);
  } else {
    EXPECT_LT(s.elapsed_us, bell_us);
  }
}

TEST_P(EmulatorTest, SameScreenHoweverSplit) {
  const Case& c = GetParam();
  const Snapshot whole = RunWhole(c);
  for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
    int64_t start = Prepare(c);
    WriteLocal(Str255(c.input.substr(0, cut)));
    WriteLocal(Str255(c.input.substr(cut)));
    EXPECT_TRUE(Take(start) == whole) << "split at " << cut;
  }
  int64_t start = Prepare(c);
  for (char b : c.input) PutLocalChar(static_cast<uint8_t>(b));
  EXPECT_TRUE(Take(start) == whole) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(Cases, EmulatorTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (char ch : std::string(info.param.name)) {
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

// WriteLocal reads whole sequences and runs of text in place, and hands
// over to PutLocalChar where a piece ends inside a sequence; fed one byte a
// call, PutLocalChar alone must come to the same screen and state. Random
// bytes drawn mostly from those that sequences are made of, and real art,
// in pieces of random sizes and under every combination of the settings.
std::string RandomStream(std::mt19937& rng, std::size_t size) {
  static const std::string kBytes = "\033\033\033[[[[0123456789;;;;;?=?HfABCDJKhlmsuZ\a\f\n\r\b\t xy\xDB";
  std::string bytes;
  while (bytes.size() < size) {
    if (rng() % 4 == 0) {
      // Something close to a real sequence: up to seven parameters of up to
      // seven digits.
      bytes += "\033[";
      for (unsigned n = rng() % 8; n > 0; --n) {
        bytes += std::to_string(rng() % 3 == 0 ? rng() : rng() % 50).substr(0, 1 + rng() % 7);
        if (n > 1) bytes += ';';
      }
      bytes += "HfABCDJKmsuhlZ"[rng() % 14];
    } else {
      bytes += kBytes[rng() % kBytes.size()];
    }
  }
  return bytes;
}

std::string ReadArt(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(EmulatorFastPathTest, MatchesOneByteACall) {
  std::mt19937 rng(20270101);
  std::vector<std::string> streams;
  for (const char* name : {"/welcome.ans", "/shades.ans", "/moves.ans"}) {
    streams.push_back(ReadArt(std::string(TERMINAL_TEST_DATA) + name));
    ASSERT_FALSE(streams.back().empty()) << name;
  }
  streams.push_back(ReadArt(EXAMPLE_ART));
  ASSERT_FALSE(streams.back().empty());
  for (int i = 0; i < 200; ++i) streams.push_back(RandomStream(rng, 600));
  for (std::size_t k = 0; k < streams.size(); ++k) {
    const std::string& bytes = streams[k];
    const Settings settings{.ignore_mode_change = (k & 1) == 0, .erase_default_zero = (k & 2) != 0,
                            .reverse_drops_blink = (k & 4) != 0, .hold_at_right_edge = (k & 8) != 0};
    Case c{};
    c.x = 1 + static_cast<int>(rng() % 80);
    c.y = 1 + static_cast<int>(rng() % 25);
    c.settings = settings;
    // Short pieces for some streams, so that many end inside a sequence.
    const unsigned longest = k % 3 == 0 ? 8 : 255;
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at < bytes.size();) {
      at += std::min<std::size_t>(1 + rng() % longest, bytes.size() - at);
      ends.push_back(at);
    }
    int64_t start = Prepare(c);
    std::vector<Snapshot> pieces;
    for (std::size_t at = 0; std::size_t end : ends) {
      WriteLocal(Str255(bytes.substr(at, end - at)));
      pieces.push_back(Take(start));
      at = end;
    }
    start = Prepare(c);
    for (std::size_t at = 0, piece = 0; at < bytes.size(); ++piece) {
      for (; at < ends[piece]; ++at) PutLocalChar(static_cast<uint8_t>(bytes[at]));
      ASSERT_TRUE(Take(start) == pieces[piece]) << "stream " << k << ", after byte " << at;
    }
  }
}

// A list of renditions in one sequence does what its values do one sequence
// each, from any attribute and flags and in either setting: lists without
// reverse video are taken together, not value by value.
TEST(EmulatorRenditionTest, AListDoesWhatItsValuesDoOneAfterAnother) {
  std::mt19937 rng(20270102);
  struct State {
    int attr;
    bool reverse, bold, blink;
    bool operator==(const State&) const = default;
  };
  auto run = [](const Case& c, const State& from, const std::vector<std::string>& sequences) {
    Prepare(c);
    ReverseOn = from.reverse;
    BoldOn = from.bold;
    BlinkOn = from.blink;
    for (const std::string& s : sequences) WriteLocal(Str255(s));
    return State{pc::TextAttr, ReverseOn, BoldOn, BlinkOn};
  };
  for (int k = 0; k < 4000; ++k) {
    Case c{};
    c.attr = static_cast<int>(rng() % 256);
    c.settings.reverse_drops_blink = rng() % 2 == 0;
    // Reverse video now and then, before the list or in it.
    const State from{c.attr, rng() % 8 == 0, rng() % 2 == 0, rng() % 2 == 0};
    std::string list;
    std::vector<std::string> one_by_one;
    for (unsigned n = 1 + rng() % kMaxParams; n > 0; --n) {
      const unsigned pick = rng() % 20;
      const std::string value = std::to_string(pick == 0 ? 7 : pick == 1 ? 27 : pick == 2 ? 300 : rng() % 50);
      list += (list.empty() ? "" : ";") + value;
      one_by_one.push_back("\033[" + value + "m");
    }
    EXPECT_EQ(run(c, from, {"\033[" + list + "m"}), run(c, from, one_by_one))
        << "ESC[" << list << "m from attribute " << c.attr << (from.reverse ? ", reverse" : "")
        << (from.bold ? ", bold" : "") << (from.blink ? ", blink" : "");
    if (HasFailure()) break;
  }
}

TEST(EmulatorModeTest, ModeChangeSetsTheWidthThatErasesUse) {
  testing::FreshTerminal();
  IgnoreModeChange = false;
  WriteLocal(Str255("\033[1h"));
  EXPECT_EQ(pc::ScreenCols(), 40);
  EXPECT_EQ(ScreenWidth, 40);
  WriteLocal(Str255("\033[2h"));
  EXPECT_EQ(pc::ScreenCols(), 80);
  EXPECT_EQ(ScreenWidth, 80);
  WriteLocal(Str255("\033[7h"));
  EXPECT_EQ(ScreenWidth, 80);
  IgnoreModeChange = true;
  WriteLocal(Str255("\033[0h"));
  EXPECT_EQ(pc::ScreenCols(), 80);
  EXPECT_EQ(ScreenWidth, 80);
}

TEST(EmulatorStateTest, RenditionAndSavedPlaceOutliveResetParser) {
  testing::FreshTerminal();
  WriteLocal(Str255("\033[5;7m\033[4;9H\033[s\033[1"));
  EXPECT_EQ(ParserState, ParserPhase::Number);
  EXPECT_EQ(PendingBytes, std::string_view("[1"));
  ResetParser();
  EXPECT_EQ(ParserState, ParserPhase::Ground);
  EXPECT_TRUE(PendingBytes.empty());
  EXPECT_EQ(ParamCount, 1);
  EXPECT_TRUE(ReverseOn);
  EXPECT_TRUE(BlinkOn);
  EXPECT_EQ(SavedX, 9);
  EXPECT_EQ(SavedY, 4);
  WriteLocal(Str255("m"));  // plain text now
  EXPECT_EQ(pc::CellAt(9, 4).ch, 'm');
}

// The bell is two tones, 400 Hz for 150 ms and then 300 Hz for 100 ms, and
// the speaker is silent after it.
TEST(EmulatorStateTest, TheBellPlaysItsTwoTones) {
  struct ToneRecorder : pc::WaitClient {
    std::vector<std::pair<int64_t, uint16_t>> heard;  // (ms since start, Hz) at each change
    int64_t start = 0, next = INT64_MAX;
    void Serve(int64_t now_us) override {
      if (now_us < next) return;
      uint16_t hz = pc::SoundHz();
      if (heard.empty() || heard.back().second != hz) heard.push_back({(now_us - start) / 1000, hz});
      next = now_us + 1000;
    }
    int64_t NextDeadline() const override { return next; }
  };
  testing::FreshTerminal();
  ToneRecorder recorder;
  recorder.start = recorder.next = pc::PcMicros();
  pc::AddWaitClient(&recorder);
  WriteLocal(Str255("\a"));
  pc::WaitMs(20);
  pc::RemoveWaitClient(&recorder);
  // Heard a millisecond at a time: each change within one of its time.
  ASSERT_EQ(recorder.heard.size(), 3u);
  const std::pair<int64_t, uint16_t> want[] = {{0, 400}, {150, 300}, {250, 0}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(recorder.heard[i].second, want[i].second) << i;
    EXPECT_NEAR(recorder.heard[i].first, want[i].first, 1) << i;
  }
}

TEST(EmulatorStateTest, ClearSpanAndClearArea) {
  testing::FreshTerminal();
  pc::ConsoleWrite(std::string(80 * 3, '#'));
  pc::GotoXY(30, 2);
  ClearSpan(5, 4);  // nothing: the span is empty
  EXPECT_EQ(pc::WhereX(), 5);
  EXPECT_EQ(RowText(2), Hashes(80));
  ClearSpan(5, 7);
  EXPECT_EQ(pc::WhereX(), 8);
  EXPECT_EQ(RowText(2), Hashes(4) + Spaces(3) + Hashes(73));
  pc::GotoXY(11, 3);
  ClearArea(70, 1, 3, 3);
  EXPECT_EQ(pc::WhereX(), 11);
  EXPECT_EQ(pc::WhereY(), 3);
  EXPECT_EQ(RowText(1), Hashes(69));
  EXPECT_EQ(RowText(2), "");
  EXPECT_EQ(RowText(3), Spaces(3) + Hashes(77));
}

}  // namespace
}  // namespace terminal
