#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/clock/clock.h"
#include "pc/crt/crt.h"
#include "pc/crt/key_decoder.h"
#include "pc/crt/key_script.h"
#include "pc/crt/keyboard.h"
#include "pc/crt/tests/crt_env.h"

namespace pc {
namespace {

TEST(KeyScriptTest, Parses) {
  struct Case {
    const char* text;
    std::vector<ScriptedKey> keys;
  };
  const Case cases[] = {
      {"1:a", {{1000000, {'a', 0x1E}}}},
      {"0.25:Enter,2:F10", {{250000, {13, 0x1C}}, {2000000, {0, 0x44}}}},
      {"3:esc,1.5:Up", {{1500000, {0, 0x48}}, {3000000, {27, 0x01}}}},  // put in time order
      {"0:,,0::,0.1234567:A",
       {{0, {',', 0x33}}, {0, {':', 0x27}}, {123456, {'A', 0x1E}}}},
      {"5:Space,5:Tab,5:Backspace,5:Down,5:Left,5:Right,5:F1",
       {{5000000, {' ', 0x39}}, {5000000, {9, 0x0F}}, {5000000, {8, 0x0E}}, {5000000, {0, 0x50}},
        {5000000, {0, 0x4B}}, {5000000, {0, 0x4D}}, {5000000, {0, 0x3B}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto keys = ParseKeyScript(c.text);
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(*keys, c.keys);
  }
}

TEST(KeyScriptTest, RejectsMalformedScripts) {
  for (const char* text : {"a", "1", "1:", ":a", "-1:a", "1.:", "x:a", "1:ab", "1:F11", "1:F0", "1:a,",
                           "1:a,,2:b", "1:\x7f", "1:\xc3\xa9", "1:a;2:b", ".:a"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseKeyScript(text).has_value());
  }
}

std::vector<PcKey> Decode(const std::string& bytes, std::size_t split) {
  std::vector<PcKey> keys;
  KeyDecoder decoder([&](PcKey key) { keys.push_back(key); });
  decoder.Feed(std::string_view(bytes).substr(0, split));
  decoder.Feed(std::string_view(bytes).substr(split));
  decoder.Flush();
  return keys;
}

TEST(KeyDecoderTest, TerminalBytesBecomePcKeysHoweverSplit) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<PcKey> keys;
  };
  const Case cases[] = {
      {"text", "aZ1", {{'a', 0x1E}, {'Z', 0x2C}, {'1', 0x02}}},
      {"Enter, Tab, Backspace as DEL and as BS", "\r\t\x7f\b", {{13, 0x1C}, {9, 0x0F}, {8, 0x0E}, {8, 0x0E}}},
      {"arrows, both modes", "\x1b[A\x1b[B\x1bOC\x1bOD",
       {{0, kScanUp}, {0, kScanDown}, {0, kScanRight}, {0, kScanLeft}}},
      {"arrow with a modifier", "\x1b[1;5A", {{0, kScanUp}}},
      {"F1-F4 as SS3", "\x1bOP\x1bOS", {{0, 0x3B}, {0, 0x3E}}},
      {"F1, F5, F6, F10 with a tilde", "\x1b[11~\x1b[15~\x1b[17~\x1b[21~", {{0, 0x3B}, {0, 0x3F}, {0, 0x40}, {0, 0x44}}},
      {"F1 and F5 of the Linux console", "\x1b[[A\x1b[[E", {{0, 0x3B}, {0, 0x3F}}},
      {"editing keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[H\x1b[F",
       {{0, kScanInsert}, {0, kScanDelete}, {0, kScanPageUp}, {0, kScanPageDown}, {0, kScanHome}, {0, kScanEnd}}},
      {"Esc alone, at the end", "x\x1b", {{'x', 0x2D}, {27, 0x01}}},
      {"Esc then a letter", "\x1bq", {{27, 0x01}, {'q', 0x10}}},
      {"Esc Esc", "\x1b\x1b", {{27, 0x01}, {27, 0x01}}},
      {"unknown sequences vanish", "\x1b[99~\x1b[Z\x1bOx.", {{'.', 0x34}}},
      {"UTF-8 to CP437", "\xc3\xa9\xe2\x96\x91\xf0\x9f\x98\x80!", {{0x82, 0}, {0xB0, 0}, {'!', 0x02}}},
      {"a stray continuation byte", "\x80y", {{'y', 0x15}}},
  };
  for (const Case& c : cases) {
    for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
      SCOPED_TRACE(std::string(c.what) + ", split at " + std::to_string(split));
      EXPECT_EQ(Decode(c.bytes, split), c.keys);
    }
  }
}

TEST(ScriptedKeysTest, ArriveAtTheirTimeAndExtendedKeysReadAsZeroThenScanCode) {
  StartConsoleWith({{"VPC_KEYS", "2:x,3.5:Up"}, {"VPC_SPEED", "instant"}});
  EXPECT_FALSE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'x');
  EXPECT_EQ(PcMicros(), 2000000);  // the wait jumped to the key's time
  EXPECT_EQ(LastScanCode(), 0x2D);
  Delay(250);
  EXPECT_EQ(LastScanCode(), 0x2D | 0x80);
  EXPECT_FALSE(KeyPressed());
  EXPECT_EQ(ReadKey(), 0);
  EXPECT_TRUE(KeyPressed());  // the scan code is still to come
  EXPECT_EQ(ReadKey(), 0x48);
  EXPECT_EQ(PcMicros(), 3500000);
  EXPECT_FALSE(KeyPressed());
}

// KeyPressed looks and leaves the key: the kit asks it twice (its own wait,
// then the door's) and must see true both times.
TEST(ScriptedKeysTest, KeyPressedLeavesTheKeyWaiting) {
  StartConsoleWith({{"VPC_KEYS", "0.01:q"}, {"VPC_SPEED", "instant"}});
  while (!KeyPressed()) {
  }
  EXPECT_TRUE(KeyPressed());
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'q');
  EXPECT_FALSE(KeyPressed());
}

TEST(ScriptedKeysTest, PollingWithoutKeysSleepsInsteadOfSpinning) {
  StartConsoleWith({{"VPC_KEYS", "1:k"}, {"VPC_SPEED", "instant"}});
  int polls = 0;
  while (!KeyPressed()) ++polls;
  // Every empty poll after the first few gives a millisecond away.
  EXPECT_GT(polls, 900);
  EXPECT_LT(polls, 1100);
  EXPECT_EQ(ReadKey(), 'k');
}

TEST(ScriptedKeysTest, BadSettingsEndWithStatusTwo) {
  EXPECT_EXIT(StartConsoleWith({{"VPC_KEYS", "soon:a"}}), ::testing::ExitedWithCode(2), "VPC_KEYS");
  EXPECT_EXIT(StartConsoleWith({{"VPC_SCREEN", "colour"}}), ::testing::ExitedWithCode(2), "VPC_SCREEN");
  EXPECT_EXIT(StartConsoleWith({{"VPC_SCREEN_DUMP", "/no/such/dir/screen"}}), ::testing::ExitedWithCode(2),
              "VPC_SCREEN_DUMP");
  EXPECT_EXIT(StartConsoleWith({{"VPC_SCREEN_DUMP", "/tmp/"}}), ::testing::ExitedWithCode(2), "VPC_SCREEN_DUMP");
}

}  // namespace
}  // namespace pc
