// The text builders, the file and cursor routines of LocalTerminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "terminal/tests/terminal_fixture.h"

namespace terminal {
namespace {

const std::string kEsc = "\033";

TEST(ColourTextTest, Table) {
  struct Row {
    int colour;
    std::string text;
  };
  const Row rows[] = {
      {0, kEsc + "[0;30"},   {7, kEsc + "[0;37"},   {8, kEsc + "[0;1;30"},
      {9, kEsc + "[0;1;34"}, {14, kEsc + "[0;1;33"}, {15, kEsc + "[0;1;37"},
      {128, kEsc + "[5;30"}, {136, kEsc + "[5;1;30"}, {142, kEsc + "[5;1;33"},
  };
  for (const Row& r : rows) EXPECT_EQ(ColourText(r.colour).str(), r.text) << r.colour;
}

TEST(ColourTextTest, BackgroundTable) {
  EXPECT_EQ(BackgroundText(1, true).str(), ";44");
  EXPECT_EQ(BackgroundText(6, false).str(), kEsc + "[43");
  EXPECT_EQ(BackgroundText(0, true).str(), ";40");
  EXPECT_EQ(BackgroundText(7, false).str(), kEsc + "[47");
  EXPECT_EQ((ColourText(15) + BackgroundText(1, true) + "m").str(), kEsc + "[0;1;37;44m");
}

TEST(ColourTextTest, OutOfRangeColoursStayInsideTheTable) {
  EXPECT_EQ(ColourText(20).str(), kEsc + "[0;1;31");  // 20 - 8 = 12, read as 12 & 7 = red
  EXPECT_EQ(BackgroundText(9, true).str(), ";44");
}

// What the door sends for a colour, the local emulator must show as that
// colour: the builders and the emulator agree on the colour table.
TEST(ColourTextTest, EmulatorShowsEveryColourItBuilds) {
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 128, 135, 136, 143}) {
      testing::FreshTerminal();
      WriteLocal(Str255("\033[0m") + ColourText(fg) + BackgroundText(bg, true) + "m");
      int blink = fg >= 128 ? 0x80 : 0;
      EXPECT_EQ(pc::TextAttr, blink | (bg << 4) | (fg & 0x0F)) << fg << " on " << bg;
      WriteLocal(BackgroundText(bg, false) + "m");
      EXPECT_EQ(pc::TextAttr, blink | (bg << 4) | (fg & 0x0F)) << fg << " on " << bg;
    }
  }
}

TEST(NumberTextTest, Table) {
  struct Row {
    int32_t value;
    int width;
    const char* text;
  };
  const Row rows[] = {
      {0, 0, "0"},           {42, 0, "42"},          {-42, 0, "-42"},
      {42, 5, "   42"},      {-42, 5, "  -42"},      {123456, 3, "123456"},
      {INT32_MIN, 0, "-2147483648"}, {INT32_MAX, 11, " 2147483647"},
  };
  for (const Row& r : rows) EXPECT_EQ(NumberText(r.value, r.width).str(), r.text) << r.value;
}

TEST(NumberTextTest, TwoDigits) {
  EXPECT_EQ(TwoDigits(0).str(), "00");
  EXPECT_EQ(TwoDigits(5).str(), "05");
  EXPECT_EQ(TwoDigits(12).str(), "12");
  EXPECT_EQ(TwoDigits(123).str(), "123");
  EXPECT_EQ(TwoDigits(65535).str(), "65535");
}

TEST(NumberTextTest, TextToNumber) {
  struct Row {
    const char* text;
    int16_t value;
  };
  const Row rows[] = {
      {"", 0},       {"12a", 0},     {" 42", 42},   {"$1F", 31},    {"$ff", 255},
      {"-7", -7},    {"+7", 7},      {"-$10", -16}, {"\t5", 5},     {"42 ", 0},
      {"-", 0},      {"$", 0},       {"  ", 0},     {"1 2", 0},     {"$G", 0},
      {"32767", 32767}, {"32768", -32768}, {"65535", -1}, {"70000", 4464},
      {"$12345", 0x2345}, {"99999999999999999999", static_cast<int16_t>(0xFFFF)},
  };
  for (const Row& r : rows) EXPECT_EQ(TextToNumber(Str255(r.text)), r.value) << '"' << r.text << '"';
}

TEST(TextTest, LeftPartAndUpperText) {
  EXPECT_EQ(LeftPart(Str255("Wednesday"), 3).str(), "Wed");
  EXPECT_EQ(LeftPart(Str255("Mo"), 3).str(), "Mo");
  EXPECT_EQ(LeftPart(Str255("Mo"), 0).str(), "");
  EXPECT_EQ(UpperText(Str255("abc xyz {}`@[ 09")).str(), "ABC XYZ {}`@[ 09");
  // The letters of code page 437 above 127 are left alone.
  EXPECT_EQ(UpperText(Str255("\x84\x81\xa4z")).str(), "\x84\x81\xa4Z");
}

struct ClockCase {
  pc::PcDateTime at;
  char style;
  const char* text;
};

// 5 January 1997 was a Sunday; 1 March 2000 a Wednesday.
constexpr pc::PcDateTime Sunday1997(uint8_t h, uint8_t m, uint8_t s) {
  return {1997, 1, 5, 0, h, m, s, 0};
}
constexpr pc::PcDateTime Wednesday2000 = {2000, 3, 1, 3, 8, 4, 2, 55};

TEST(ClockTextTest, DateAndTime) {
  const ClockCase cases[] = {
      {Sunday1997(14, 7, 9), 'L', "Sunday January 5, 1997"},
      {Sunday1997(14, 7, 9), 'l', "Sunday January 5, 1997"},
      {Sunday1997(14, 7, 9), 'M', "Sun 1997-01-05"},
      {Sunday1997(14, 7, 9), 'U', "01/05/97"},
      {Sunday1997(14, 7, 9), 'E', "97-01-05"},
      {Sunday1997(14, 7, 9), 'x', "97-01-05"},
      {Wednesday2000, 'L', "Wednesday March 1, 2000"},
      {Wednesday2000, 'm', "Wed 2000-03-01"},
      {Wednesday2000, 'U', "03/01/00"},
      {Wednesday2000, 'E', "00-03-01"},
  };
  for (const ClockCase& c : cases) {
    pc::SetClockForTest(c.at, true);
    EXPECT_EQ(DateText(c.style).str(), c.text) << c.style;
  }
  const ClockCase times[] = {
      {Sunday1997(14, 7, 9), 'U', " 2:07:09 p.m."},
      {Sunday1997(14, 7, 9), 'u', " 2:07:09 p.m."},
      {Sunday1997(14, 7, 9), 'E', "14:07:09"},
      {Sunday1997(9, 30, 0), 'U', "9:30:00 a.m."},
      {Sunday1997(9, 30, 0), 'E', "9:30:00"},
      {Sunday1997(12, 0, 5), 'U', "12:00:05 p.m."},
      {Sunday1997(12, 30, 0), 'U', "12:30:00 p.m."},
      {Sunday1997(0, 15, 0), 'U', "0:15:00 a.m."},
      {Sunday1997(0, 30, 0), 'U', "0:30:00 a.m."},
      {Sunday1997(23, 59, 59), 'U', "11:59:59 p.m."},
      {Sunday1997(23, 59, 59), 'E', "23:59:59"},
      {Wednesday2000, 'e', "8:04:02"},
  };
  for (const ClockCase& c : times) {
    pc::SetClockForTest(c.at, true);
    EXPECT_EQ(TimeText(c.style).str(), c.text) << int(c.at.hour) << ' ' << c.style;
  }
}

TEST(FileTest, FileExists) {
  testing::StartPcOnce();
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("term-files-" + std::to_string(getpid()));
  fs::create_directories(dir / "SUBDIR");
  const std::string long_name(79, 'a');
  std::ofstream(dir / "DOOR.TXT") << "x";
  std::ofstream(dir / long_name) << "x";
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  EXPECT_TRUE(FileExists(Str255("DOOR.TXT")));
  EXPECT_FALSE(FileExists(Str255("NONE.TXT")));
  EXPECT_FALSE(FileExists(Str255("SUBDIR")));
  EXPECT_FALSE(FileExists(Str255("")));
  // DOS looks only at the first 79 characters of a name.
  EXPECT_TRUE(FileExists(Str255(long_name + "bcd")));
  EXPECT_FALSE(FileExists(Str255(long_name.substr(1))));
  fs::current_path(before);
  fs::remove_all(dir);
}

TEST(FileTest, SetShareMode) {
  testing::StartPcOnce();
  struct Row {
    bool read, write;
    uint8_t mode;
  };
  const Row rows[] = {{true, true, 0x42}, {true, false, 0x22}, {false, true, 0x32}, {false, false, 0x12}};
  for (const Row& r : rows) {
    SetShareMode(r.read, r.write);
    EXPECT_EQ(pc::FileMode, r.mode) << r.read << r.write;
  }
}

// The cursor routines speak to the BIOS; a recorder on the video vector
// sees what they ask of it.
std::vector<std::pair<int, int>> g_cursor_calls;
void RecordVideo(pc::Registers& regs) {
  if (regs.ah == 0x01) g_cursor_calls.push_back({regs.ch, regs.cl});
}

class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::FreshTerminal();
    saved_ = pc::GetIntVec(0x10);
    pc::SetIntVec(0x10, RecordVideo);
    g_cursor_calls.clear();
  }
  void TearDown() override { pc::SetIntVec(0x10, saved_); }
  pc::InterruptHandler saved_ = nullptr;
};

TEST_F(CursorTest, Shapes) {
  using Lines = std::vector<std::pair<int, int>>;
  struct Row {
    char letter;
    Lines lines;
    char remembered;
  };
  const Row rows[] = {
      {'B', {{0, 7}}, 'B'},   {'b', {{0, 7}}, 'b'},    {'H', {{4, 7}}, 'H'}, {'h', {{4, 7}}, 'h'},
      {'U', {{6, 7}}, 'U'},   {'N', {{0x20, 0}}, 'U'}, {'n', {{0x20, 0}}, 'U'},
      {'X', {}, 'U'},         {' ', {}, 'U'},
  };
  for (const Row& r : rows) {
    LocalTerminalStartup();
    g_cursor_calls.clear();
    SetCursorShape(r.letter);
    EXPECT_EQ(g_cursor_calls, r.lines) << r.letter;
    EXPECT_EQ(CursorShape, r.remembered) << r.letter;
  }
}

TEST_F(CursorTest, RestoreBringsBackTheLastVisibleShape) {
  RestoreCursor();  // nothing set yet: the underline
  SetCursorShape('h');
  HideCursor();
  SetCursorShape('X');
  RestoreCursor();
  EXPECT_EQ(g_cursor_calls, (std::vector<std::pair<int, int>>{{6, 7}, {4, 7}, {0x20, 0}, {4, 7}}));
}

TEST(CursorBiosTest, HideAndRestoreThroughTheBios) {
  testing::FreshTerminal();
  HideCursor();
  EXPECT_FALSE(pc::CursorVisible());
  RestoreCursor();
  EXPECT_TRUE(pc::CursorVisible());
}

TEST(PauseTest, WaitsThroughTheConsole) {
  testing::StartPcOnce();
  int64_t start = pc::PcMicros();
  Pause(1234);
  EXPECT_EQ(pc::PcMicros() - start, 1234 * 1000);
}

}  // namespace
}  // namespace terminal
