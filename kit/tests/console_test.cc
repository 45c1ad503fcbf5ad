#include "kit/console.h"

#include "kit/tests/kit_fixture.h"

namespace kit {
namespace {

class ConsoleTest : public testing::KitTest {};

TEST(MinutesLeftTest, Cases) {
  struct Case {
    int limit, start_hour, start_minute, hour, minute, left;
  } cases[] = {
      {30, 10, 0, 10, 0, 30},
      {30, 10, 10, 10, 25, 15},
      {30, 10, 50, 11, 5, 15},   // a later hour makes up for the minute
      {30, 10, 0, 11, 0, -30},   // past the limit
      {30, 23, 50, 0, 5, 15},    // over midnight from hour 23
      {30, 23, 50, 23, 59, 21},
      {30, 22, 50, 0, 10, -50},  // over midnight from an earlier hour
      {90, 21, 0, 1, 0, -150},
      {1000, 0, 0, 23, 59, -439},
      {32767, 0, 0, 0, 0, 32767},
      {-32768, 12, 0, 12, 1, 32767},  // reckoned in 32 bits, low 16 bits kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MinutesLeftAt(static_cast<int16_t>(c.limit), c.start_hour, c.start_minute, c.hour, c.minute),
              c.left)
        << c.start_hour << ":" << c.start_minute << " to " << c.hour << ":" << c.minute;
  }
}

TEST_F(ConsoleTest, LocalTextIsTranslatedAndShown) {
  Kit.DoorInfo.SetText(door_info_fields::UserName, "JOHN");
  WriteLine("|15Hi @USERNAME@@X1E!");
  EXPECT_EQ(ScreenRow(1), "Hi JOHN!");
  EXPECT_EQ(pc::CellAt(1, 1).attr, 0x0F);
  EXPECT_EQ(pc::CellAt(8, 1).attr, 0x1E);
  EXPECT_EQ(pc::WhereY(), 2);
  // A pipe code brought in by a macro's value stays text; an @X code is read.
  Kit.DoorInfo.SetText(door_info_fields::UserName, "|07@X0C");
  pc::ClrScr();
  WriteText("@USERNAME@x");
  EXPECT_EQ(ScreenRow(1), "|07x");
  EXPECT_EQ(pc::CellAt(4, 1).attr, 0x0C);
}

TEST_F(ConsoleTest, LongLinesLoseTheirLineEnd) {
  struct Case {
    std::size_t length;
    uint8_t row_after;
    uint8_t column_after;
  } cases[] = {
      {253, 5, 1},   // CR LF fits
      {254, 4, 1},   // only the CR: back to column 1 of the last row written
      {255, 4, 16},  // neither
  };
  for (const Case& c : cases) {
    pc::ClrScr();
    WriteLine(pc::Str255(std::string(c.length, 'x')));
    EXPECT_EQ(pc::WhereY(), c.row_after) << c.length;
    EXPECT_EQ(pc::WhereX(), c.column_after) << c.length;
  }
}

TEST_F(ConsoleTest, SwitchesOffTheirPasses) {
  Kit.PipeCodesOn = false;
  Kit.MacrosOn = false;
  Kit.AtCodesOn = false;
  WriteText("|07@USERNAME@@X1F");
  EXPECT_EQ(ScreenRow(1), "|07@USERNAME@@X1F");
}

TEST_F(ConsoleTest, ColourAndCursorWithAnsiOff) {
  Kit.AnsiEnabled = false;
  pc::TextAttr = 0x07;
  SetColor(15, 1);
  WriteText("a");
  EXPECT_EQ(pc::CellAt(1, 1).attr, 0x07);
  CursorTo(26, 9);
  EXPECT_EQ(pc::WhereX(), 26);
  EXPECT_EQ(pc::WhereY(), 9);
  Kit.AnsiEnabled = true;
  SetColor(1, 0);
  WriteText("b");
  EXPECT_EQ(pc::CellAt(26, 9).attr, 0x01);
  SetColor(15, 4);
  WriteText("c");
  EXPECT_EQ(pc::CellAt(27, 9).attr, 0x4F);
}

TEST_F(ConsoleTest, LocalModeNeverTestsCarrierOrSends) {
  Kit.LocalMode = true;
  Kit.CarrierWatch = true;  // no port: nothing to test
  WriteLine("still here");
  ClearScreen();
  EXPECT_EQ(ScreenRow(1), "");
  EXPECT_FALSE(KeyWaiting());
}

}  // namespace
}  // namespace kit
