// The page's terminal, built for this machine: its telnet client, its
// answer to the charset probe, its keys, and its screen held against the
// door's own local screen (ansiview's dump of the same bytes through the
// same emulator on the PC's console).
#include "web/page.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/e2e.h"
#include "tests/support/image.h"
#include "web/screen.h"

namespace web {
namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

const uint8_t* Data(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

constexpr int kIac = 255, kWill = 251, kWont = 252, kDo = 253, kDont = 254, kSb = 250, kSe = 240;
constexpr int kTerminalType = 24;

TEST(TelnetClientTest, TakesTheShowsOffersRefusesTheRestAndLeavesData) {
  struct Case {
    const char* what;
    std::string in, data, answers;
  };
  const Case cases[] = {
      {"binary and SGA offered and asked",
       Bytes({kIac, kWill, 0, kIac, kWill, 3, kIac, kDo, 0, kIac, kDo, 3}) + "hi",
       "hi", Bytes({kIac, kDo, 0, kIac, kDo, 3, kIac, kWill, 0, kIac, kWill, 3})},
      {"an offer in force is not answered again",
       Bytes({kIac, kWill, 0, kIac, kWill, 0, kIac, kDo, 3, kIac, kDo, 3}),
       "", Bytes({kIac, kDo, 0, kIac, kWill, 3})},
      {"other options refused, each time asked",
       Bytes({kIac, kDo, kTerminalType, kIac, kWill, 31, kIac, kDo, kTerminalType}),
       "", Bytes({kIac, kWont, kTerminalType, kIac, kDont, 31, kIac, kWont, kTerminalType})},
      {"an option taken back is confirmed",
       Bytes({kIac, kWill, 1, kIac, kWont, 1, kIac, kDo, 0, kIac, kDont, 0, kIac, kWont, 1}),
       "", Bytes({kIac, kDo, 1, kIac, kDont, 1, kIac, kWill, 0, kIac, kWont, 0})},
      {"IAC IAC is the byte 255, a subnegotiation and other commands vanish",
       "a" + Bytes({kIac, kIac, kIac, kSb, kTerminalType, 1, kIac, kIac, 'x', kIac, kSe, kIac, 241}) + "b",
       "a\xff" "b", ""},
      {"CR NUL is CR until the show sends binary", "x\r" + Bytes({0}) + "\r\n" + Bytes({kIac, kWill, 0}) + "\r" +
       Bytes({0}), "x\r\r\n\r" + Bytes({0}), Bytes({kIac, kDo, 0})},
  };
  for (const Case& c : cases) {
    for (size_t split = 0; split <= c.in.size(); ++split) {
      TelnetClient telnet;
      std::string data, answers;
      telnet.Receive(Data(c.in), split, data, answers);
      telnet.Receive(Data(c.in) + split, c.in.size() - split, data, answers);
      EXPECT_EQ(data, c.data) << c.what << ", split at " << split;
      EXPECT_EQ(answers, c.answers) << c.what << ", split at " << split;
    }
  }
}

TEST(TelnetClientTest, KeysGoOutEscapedAndCrAsTheNvtSendsItUntilBinary) {
  TelnetClient telnet;
  std::string out, answers, data;
  telnet.Send("a\xff\r", out);
  EXPECT_EQ(out, "a\xff\xff\r" + Bytes({0}));
  telnet.Receive(Data(Bytes({kIac, kDo, 0})), 3, data, answers);
  out.clear();
  telnet.Send("\r", out);
  EXPECT_EQ(out, "\r");
}

TEST(KeyBytesTest, KeysAsAPcTerminalSendsThem) {
  struct Case {
    int key;
    bool ctrl;
    std::string bytes;
  };
  const Case cases[] = {
      {'x', false, "x"},
      {0xE9, false, "\x82"},   // é, CP437 130
      {0x2591, false, "\xb0"},  // a shade, as the art has it
      {0x20AC, false, ""},      // the euro sign: not in the code page
      {'c', true, "\x03"},
      {'C', true, "\x03"},
      {'[', true, ""},
      {0x263A, false, ""},  // the glyph of code 1 is not typed as Ctrl-A
      {static_cast<int>(NamedKey::kEnter), false, "\r"},
      {static_cast<int>(NamedKey::kEscape), false, "\x1b"},
      {static_cast<int>(NamedKey::kBackspace), false, "\b"},
      {static_cast<int>(NamedKey::kTab), false, "\t"},
      {static_cast<int>(NamedKey::kUp), false, "\x1b[A"},
      {static_cast<int>(NamedKey::kDown), false, "\x1b[B"},
      {static_cast<int>(NamedKey::kRight), false, "\x1b[C"},
      {static_cast<int>(NamedKey::kLeft), false, "\x1b[D"},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyBytes(c.key, c.ctrl), c.bytes) << c.key;
}

// The show as the line sends it: telnet's offers, then the bytes.
std::string AsSent(const std::string& bytes) {
  std::string sent = Bytes({kIac, kWill, 0, kIac, kWill, 3});
  for (char c : bytes) {
    sent += c;
    if (static_cast<uint8_t>(c) == kIac) sent += c;
  }
  return sent;
}

TEST(PageTest, AnswersTheCharsetProbeAsACodePageTerminalHoweverTheBytesAreSplit) {
  // The line's probe (question, U+00E9 in UTF-8, question) after some
  // text, then text that is no question though it starts as one.
  const std::string sent = AsSent("ab\r\n\x1b[6n\xc3\xa9\x1b[6n\x1b[6\x1b[1mX\x1b[6mY");
  std::string whole_text;
  for (size_t split = 0; split <= sent.size(); ++split) {
    Page page;
    std::string answers;
    page.Receive(Data(sent), split, answers);
    page.Receive(Data(sent) + split, sent.size() - split, answers);
    // Its two bytes took two cells: CP437, as the probe decides.
    EXPECT_EQ(page.Reports(), "2;1 2;3 ") << split;
    EXPECT_EQ(answers, Bytes({kIac, kDo, 0, kIac, kDo, 3}) + "\x1b[2;1R\x1b[2;3R") << split;
    const pc::ScreenView screen = Screen();
    EXPECT_EQ(screen.At(0, 1).ch, 0xC3) << split;
    EXPECT_EQ(screen.At(1, 1).ch, 0xA9) << split;
    if (split == 0) whole_text = pc::ScreenText(screen);
    EXPECT_EQ(pc::ScreenText(screen), whole_text) << split;
  }
}

// The page's screen after `bytes` against the local screen that the door's
// emulator draws from them on the PC's console: the same glyphs and
// attributes, and the dump's picture pixel for pixel.
void ExpectAsTheDoorDrawsIt(const std::string& name, const std::string& bytes) {
  SCOPED_TRACE(name);
  const std::string dir = e2e::MakeWorkDir();
  e2e::WriteFile(dir, "art.ans", bytes);
  e2e::RunResult local = e2e::RunProgram(ANSIVIEW_PATH, {"--raw", "--no-wait", dir + "/art.ans"},
                                         {{"VPC_SCREEN", "none"}, {"VPC_SCREEN_DUMP", dir + "/dump"}});
  ASSERT_EQ(local.exit_code, 0) << local.stderr_text;

  Page page;
  std::string answers;
  const std::string sent = AsSent(bytes);
  page.Receive(Data(sent), sent.size(), answers);
  page.End();
  EXPECT_EQ(pc::ScreenText(Screen()), e2e::ReadText(dir + "/dump.txt"));
  EXPECT_EQ(pc::ScreenAttrs(Screen()), e2e::ReadText(dir + "/dump.attr"));

  // The blink's "on" phase, as the dump draws it.
  ASSERT_TRUE(page.Draw(0, 640, 400));
  e2e::Image drawn{640, 400, {}};
  for (uint32_t pixel : page.Picture()) {
    EXPECT_EQ(pixel >> 24, 0xFFu);
    drawn.rgb.push_back((pixel & 0xFF) << 16 | (pixel & 0xFF00) | (pixel >> 16 & 0xFF));
  }
  e2e::ExpectSameImage(drawn, e2e::ReadPng(dir + "/dump.png"));
}

TEST(PageTest, TheScreenIsTheDoorsLocalScreen) {
  for (const char* name : {"moves.ans", "shades.ans", "welcome.ans"})
    ExpectAsTheDoorDrawsIt(name, e2e::ReadText(std::string(TERMINAL_DATA) + "/" + name));
  ExpectAsTheDoorDrawsIt("Logon.Ans", e2e::ReadText(LOGON_ANS));
  // Wrap at the last column, scroll with the new row in the attribute,
  // clears, a tab and a backspace, blink and the glyphs of 1 to 31 and 255.
  std::string edges = "\x1b[44m\x1b[2J";
  for (int row = 0; row < 30; ++row) edges += "\x1b[" + std::to_string(31 + row % 7) + "mrow " + std::to_string(row) + "\r\n";
  edges += std::string(85, '#') + "\x1b[5;1Hx\x1b[K\x1b[10;10H\x1b[1J\x1b[0;5;33mblink\x1b[0m\tt\bB";
  for (int code = 1; code < 32; ++code)
    if (code != 7 && code != 8 && code != 10 && code != 12 && code != 13 && code != 27) edges += static_cast<char>(code);
  // No cursor question, though it starts as one: for the emulator.
  edges += "\xff\xfe\x1b[6\x1b[1mX\x1b[6mY\x1b[6";
  ExpectAsTheDoorDrawsIt("edges", edges);
}

// The colour of the screen's pixel at (x, y) of the unscaled picture.
uint32_t PixelAt(const Page& page, int x, int y) { return page.Picture()[static_cast<size_t>(y) * 640 + x] & 0xFFFFFF; }

TEST(PageTest, BlinkAndTheCursorAsTheVgaShowsThem) {
  constexpr uint32_t kBlack = 0, kYellow = 0x55FFFF;  // red first: FFFF55 read backwards
  Page page;
  std::string answers;
  const std::string sent = AsSent("\x1b[1;5;33m\xdb\x1b[0m\r\n");
  page.Receive(Data(sent), sent.size(), answers);
  const double frame_ms = 1000 / kFramesPerSecond;
  struct Moment {
    double frames;
    bool glyph, cursor;
  };
  // Blink: 16 frames on, 16 off; the cursor: 8 and 8.
  const Moment moments[] = {{0.5, true, true}, {8.5, true, false}, {16.5, false, true}, {24.5, false, false},
                            {32.5, true, true}};
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.frames);
    page.Draw(m.frames * frame_ms, 640, 400);
    // The full block in bright yellow, blinking.
    EXPECT_EQ(PixelAt(page, 3, 5), m.glyph ? kYellow : kBlack);
    // The cursor at row 2, column 1: scan lines 13 and 14 in the cell's
    // light grey.
    EXPECT_EQ(PixelAt(page, 3, 16 + 13), m.cursor ? 0xAAAAAAu : kBlack);
    EXPECT_EQ(PixelAt(page, 3, 16 + 14), m.cursor ? 0xAAAAAAu : kBlack);
    EXPECT_EQ(PixelAt(page, 3, 16 + 12), kBlack);
    EXPECT_EQ(PixelAt(page, 3, 16 + 15), kBlack);
  }
  // Nothing changed within a phase: no new picture.
  EXPECT_FALSE(page.Draw(32.6 * frame_ms, 640, 400));
  // After the call, no cursor.
  page.End();
  page.Draw(33 * frame_ms, 640, 400);
  EXPECT_EQ(PixelAt(page, 3, 16 + 13), kBlack);
}

}  // namespace
}  // namespace web
