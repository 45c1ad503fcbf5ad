#include <iconv.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pc/crt/cp437.h"
#include "pc/crt/crt.h"
#include "pc/crt/tests/crt_env.h"
#include "pc/rt/rt.h"

namespace pc {
namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { StartConsoleWith({}); }

  static std::string Row(uint8_t y) {
    std::string text;
    for (uint8_t x = 1; x <= ScreenCols(); ++x) text += static_cast<char>(CellAt(x, y).ch);
    return text;
  }
  static void ExpectCursor(uint8_t x, uint8_t y) {
    EXPECT_EQ(WhereX(), x);
    EXPECT_EQ(WhereY(), y);
  }
};

TEST_F(ConsoleTest, WritesInTheCurrentAttributeAndWrapsAtTheRightEdge) {
  TextAttr = 0x1E;
  GotoXY(79, 3);
  ConsoleWrite("abc");
  EXPECT_EQ(CellAt(79, 3).ch, 'a');
  EXPECT_EQ(CellAt(80, 3).ch, 'b');
  EXPECT_EQ(CellAt(80, 3).attr, 0x1E);
  EXPECT_EQ(CellAt(1, 4).ch, 'c');
  ExpectCursor(2, 4);
}

// Runs that end exactly in the last column, of every length around the
// eight cells written at a time, alone or followed by a line feed or a
// glyph: the cursor has wrapped to the next row's start.
TEST_F(ConsoleTest, ARunEndingInTheLastColumnWrapsTheCursor) {
  for (uint8_t mode : {kCO80, kCO40}) {
    for (int length = 1; length <= 12; ++length) {
      for (std::string after : {"", "\n", "x"}) {
        TextMode(mode);
        GotoXY(static_cast<uint8_t>(ScreenCols() + 1 - length), 3);
        ConsoleWrite(std::string(static_cast<std::size_t>(length), 'A') + after);
        SCOPED_TRACE(std::to_string(ScreenCols()) + " columns, " + std::to_string(length) + " glyphs, then \"" +
                     after + "\"");
        EXPECT_EQ(CellAt(ScreenCols(), 3).ch, 'A');
        if (after == "x") {
          EXPECT_EQ(CellAt(1, 4).ch, 'x');
        }
        ExpectCursor(after == "x" ? 2 : 1, after == "\n" ? 5 : 4);
      }
    }
  }
  TextMode(kCO80);
}

TEST_F(ConsoleTest, ScrollingFillsTheNewRowWithBlanksInTheCurrentAttribute) {
  ConsoleWrite("top");
  GotoXY(1, 25);
  ConsoleWrite("bottom");
  TextAttr = 0x4F;
  GotoXY(80, 25);
  ConsoleWrite("X");  // the last cell: the screen scrolls at once
  EXPECT_EQ(Row(1).substr(0, 3), "   ");
  EXPECT_EQ(Row(24).substr(0, 6), "bottom");
  EXPECT_EQ(CellAt(80, 24).ch, 'X');
  EXPECT_EQ(CellAt(80, 24).attr, 0x4F);
  EXPECT_EQ(Row(25), std::string(80, ' '));
  for (uint8_t x = 1; x <= 80; ++x) EXPECT_EQ(CellAt(x, 25).attr, 0x4F);
  ExpectCursor(1, 25);
}

TEST_F(ConsoleTest, ControlBytes) {
  struct Case {
    const char* what;
    uint8_t x, y;
    std::string bytes;
    uint8_t end_x, end_y;
    std::string row_start;  // of the cursor's row before the bytes
  };
  const Case cases[] = {
      {"CR goes to column 1", 10, 5, "ab\r", 1, 5, "         ab"},
      {"LF goes down and keeps the column", 10, 5, "\n", 10, 6, ""},
      {"BS goes left and erases nothing", 10, 5, "ab\b", 11, 5, "         ab"},
      {"BS stops at column 1", 1, 5, "\b\b", 1, 5, " "},
      {"BEL shows nothing", 1, 5, "\a", 1, 5, " "},
      {"TAB and ESC are glyphs", 1, 5, "\t\x1b", 3, 5, "\t\x1b"},
      {"LF on the bottom row scrolls", 4, 25, "z\n", 5, 25, "   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClrScr();
    GotoXY(c.x, c.y);
    ConsoleWrite(c.bytes);
    ExpectCursor(c.end_x, c.end_y);
    EXPECT_EQ(Row(c.y).substr(0, c.row_start.size()), c.row_start);
  }
  EXPECT_EQ(CellAt(4, 24).ch, 'z');  // the last case's byte, moved up by the scroll
}

TEST_F(ConsoleTest, ClearScreenAndClearToEndOfLine) {
  ConsoleWrite("hello world");
  TextAttr = 0x2A;
  GotoXY(6, 1);
  ClrEol();
  EXPECT_EQ(Row(1), "hello" + std::string(75, ' '));
  EXPECT_EQ(CellAt(5, 1).attr, 0x07);
  EXPECT_EQ(CellAt(6, 1).attr, 0x2A);
  EXPECT_EQ(CellAt(80, 1).attr, 0x2A);
  EXPECT_EQ(CellAt(1, 2).attr, 0x07);
  ExpectCursor(6, 1);

  TextAttr = 0x17;
  GotoXY(30, 12);
  ClrScr();
  ExpectCursor(1, 1);
  for (uint8_t y = 1; y <= 25; ++y) {
    EXPECT_EQ(Row(y), std::string(80, ' '));
    EXPECT_EQ(CellAt(80, y).attr, 0x17);
  }
}

TEST_F(ConsoleTest, MovesOutsideTheScreenAreIgnored) {
  const uint8_t outside[][2] = {{0, 1}, {1, 0}, {81, 1}, {1, 26}, {255, 255}};
  GotoXY(7, 8);
  for (const auto& at : outside) {
    GotoXY(at[0], at[1]);
    ExpectCursor(7, 8);
  }
  GotoXY(80, 25);
  ExpectCursor(80, 25);
  EXPECT_EQ(CellAt(81, 1).ch, ' ');
  EXPECT_EQ(CellAt(0, 0).attr, 0x07);
}

TEST_F(ConsoleTest, FortyColumnModeWrapsAtColumnForty) {
  ConsoleWrite("old");
  TextAttr = 0x1F;
  TextMode(kCO40);
  EXPECT_EQ(LastMode(), kCO40);
  EXPECT_EQ(ScreenCols(), 40);
  EXPECT_EQ(CellAt(1, 1).ch, ' ');  // a mode set clears the screen
  EXPECT_EQ(CellAt(1, 1).attr, 0x07);
  ExpectCursor(1, 1);
  GotoXY(41, 1);
  ExpectCursor(1, 1);
  GotoXY(40, 2);
  ConsoleWrite("ab");
  EXPECT_EQ(CellAt(40, 2).ch, 'a');
  EXPECT_EQ(CellAt(1, 3).ch, 'b');
  TextMode(kCO80);
  EXPECT_EQ(ScreenCols(), 80);
  TextMode(9);  // not a text mode: nothing happens
  EXPECT_EQ(LastMode(), kCO80);
}

// ConsoleWrite puts runs of glyphs into their row several at a time; the
// screen must come out as from one byte a call: runs of every length that
// end at control bytes, at the right edge, in the screen's last cells and in
// 40-column mode, on a screen that already holds other cells.
TEST_F(ConsoleTest, TextWrittenWholeMatchesOneByteACall) {
  std::mt19937 rng(437);
  static const std::string kBytes = std::string("\r\n\b\a\t\x01\x1b") + "abcdefgh\xdb\xb0 ";
  auto screen = [] {
    std::vector<uint8_t> cells;
    for (uint8_t y = 1; y <= ScreenRows(); ++y)
      for (uint8_t x = 1; x <= ScreenCols(); ++x) cells.insert(cells.end(), {CellAt(x, y).ch, CellAt(x, y).attr});
    cells.insert(cells.end(), {WhereX(), WhereY()});
    return cells;
  };
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (unsigned n = rng() % 400; n > 0; --n) {
      // Mostly glyphs, in runs of 1 to 20.
      if (rng() % 3 == 0) {
        text += kBytes[rng() % 7];
      } else {
        text.append(1 + rng() % 20, kBytes[7 + rng() % (kBytes.size() - 7)]);
      }
    }
    const uint8_t mode = round % 4 == 0 ? kCO40 : kCO80;
    const uint8_t x = static_cast<uint8_t>(1 + rng() % (mode == kCO40 ? 40 : 80));
    const uint8_t y = static_cast<uint8_t>(round % 3 == 0 ? 25 : 1 + rng() % 25);
    const uint8_t attr = static_cast<uint8_t>(rng());
    auto start = [&] {
      TextMode(mode);
      TextAttr = 0x5A;
      for (int i = 0; i < ScreenCols() * 25 - 1; ++i) ConsoleWrite(static_cast<uint8_t>('A' + i % 26));
      GotoXY(x, y);
      TextAttr = attr;
    };
    start();
    for (char c : text) ConsoleWrite(static_cast<uint8_t>(c));
    const auto one_by_one = screen();
    start();
    ConsoleWrite(text);
    ASSERT_TRUE(screen() == one_by_one) << "round " << round;
  }
  TextMode(kCO80);
}

// TextColor takes four bits and Blink (128), TextBackground three: a
// background of 8 to 15 is its low three bits, and never sets blink.
TEST_F(ConsoleTest, TextColourAndBackgroundKeepTheOtherBits) {
  struct Case {
    uint8_t before;
    bool background;
    uint8_t colour, after;
  } cases[] = {
      {0x07, false, 14, 0x0E},  {0x1E, false, 4 + 128, 0x94}, {0x9E, false, 17, 0x11},
      {0x07, true, 1, 0x17},    {0x94, true, 15, 0xF4},       {0x07, true, 15, 0x77},
      {0x07, true, 8, 0x07},    {0x8E, true, 9, 0x9E},
  };
  for (const Case& c : cases) {
    TextAttr = c.before;
    if (c.background) {
      TextBackground(c.colour);
    } else {
      TextColor(c.colour);
    }
    EXPECT_EQ(TextAttr, c.after) << std::hex << int(c.before) << (c.background ? " background " : " colour ")
                                 << std::dec << int(c.colour);
  }
}

TEST_F(ConsoleTest, CursorTypeHidesWithBitFiveOrSix) {
  SetCursorType(0x20, 0x07);
  EXPECT_FALSE(CursorVisible());
  SetCursorType(0x06, 0x07);
  EXPECT_TRUE(CursorVisible());
  SetCursorType(0x40, 0x00);
  EXPECT_FALSE(CursorVisible());
}

// Without a screen, the program's text output is copied to standard error
// for the BBS's log, in UTF-8 as the dump is, so the log reads right.
TEST_F(ConsoleTest, TheCopyToStandardErrorIsUtf8) {
  testing::internal::CaptureStderr();
  Out("\xFE ok \xC9\xCD\xBB\a");
  OutLn(" \x10");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\u25A0 ok \u2554\u2550\u2557 \u25BA\n");
  EXPECT_EQ(CellAt(1, 1).ch, 0xFE);
}

// The upper half of the code page is IBM's code page 437 as the C
// library's converter has it, and every glyph reads back as its code.
TEST(Cp437Test, TheUpperHalfIsTheCodePageAsTheCLibraryHasIt) {
  iconv_t cd = iconv_open("UTF-32LE", "CP437");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int code = 128; code < 256; ++code) {
    char in = static_cast<char>(code);
    uint8_t out[4] = {};
    char* in_p = &in;
    char* out_p = reinterpret_cast<char*>(out);
    size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_p, &in_left, &out_p, &out_left), static_cast<size_t>(-1)) << code;
    char32_t expected = out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24;
    EXPECT_EQ(Cp437ToUnicode(static_cast<uint8_t>(code)), expected) << code;
  }
  iconv_close(cd);
  for (int code = 1; code < 256; ++code) EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(code))), code);
}

// The door's dots end no line. The copy holds such a line until it ends,
// on the screen too (a line end the door draws with its own codes), or
// until what follows must start on a line of its own, so that a log that
// other programs share (the terminal of the show, the journal) gets whole
// lines.
TEST_F(ConsoleTest, TheCopyToStandardErrorIsWholeLines) {
  testing::internal::CaptureStderr();
  Out(".");
  Out(".");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  OutLn("No carrier");
  Out(std::string(85, '.'));  // wraps on the screen: the same line
  ConsoleWrite("drawn\r\n");
  Out("..");
  SayAfterScreen("said");
  Out(".");
  CopyToLog("report\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "..No carrier\n" + std::string(85, '.') + "\n..\nsaid\n.\nreport\n");
}

// ... and the program's end ends it.
TEST(ConsoleCopyTest, AnUnendedLineIsEndedAtTheProgramsEnd) {
  int log[2];
  ASSERT_EQ(pipe(log), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(log[1], 2);
    StartConsoleWith({});
    Out(".....");
    Halt(0);
  }
  close(log[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(log[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(log[0]);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(text, ".....\n");
}

// What a child process started with `settings` copies to standard error,
// with standard output and standard error both on one socket (a BBS that
// hands the caller's connection over as descriptors 0, 1 and 2) or with
// standard error apart.
std::string CopyInChild(const char* com1, bool error_on_the_callers_socket) {
  int caller[2], log[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, caller) != 0 || pipe(log) != 0) return "no socket";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(caller[1], 0);
    dup2(caller[1], 1);
    dup2(error_on_the_callers_socket ? caller[1] : log[1], 2);
    close(caller[0]);
    close(log[0]);
    StartConsoleWith({{"VPC_COM1", com1}});
    OutLn("local only");
    _exit(0);
  }
  close(caller[1]);
  close(log[1]);
  waitpid(pid, nullptr, 0);
  std::string text;
  char buf[256];
  for (int fd : {caller[0], log[0]}) {
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) n = read(fd, buf, sizeof buf);
    text += (fd == caller[0] ? "caller:" : " log:") + std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  }
  close(caller[0]);
  close(log[0]);
  return text;
}

TEST(ConsoleCopyTest, LocalTextNeverReachesTheCallerThroughStandardError) {
  EXPECT_EQ(CopyInChild("stdio", true), "caller: log:");
  EXPECT_EQ(CopyInChild("fd:0,telnet", true), "caller: log:");
  EXPECT_EQ(CopyInChild("stdio", false), "caller: log:local only\n");
  EXPECT_EQ(CopyInChild("none", true), "caller:local only\n log:");
}

}  // namespace
}  // namespace pc
