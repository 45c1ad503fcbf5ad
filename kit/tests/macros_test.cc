#include "kit/macros.h"

#include "kit/tests/kit_fixture.h"

namespace kit {
namespace {

namespace d = door_info_fields;
namespace b = bbs_config_fields;

std::string Expand(std::string_view text) {
  pc::Str255 t(text);
  ExpandMacros(t);
  return t.str();
}

class MacrosTest : public testing::KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    // Tuesday 7 March 1995, 9:05:33.
    pc::SetClockForTest({1995, 3, 7, 2, 9, 5, 33, 0}, true);
    DoorInfo& di = Kit.DoorInfo;
    di.SetText(d::UserName, "JOHN DOE");
    di.SetText(d::Location, "Springfield");
    di.SetText(d::PhoneNr, "555-0100");
    di.SetText(d::LastTime, "21:14");
    di.SetText(d::LastDate, "03-06-95");
    di.SetNumber(d::MsgsPosted, 12);
    di.SetNumber(d::MsgsReceived, 65535);
    di.SetNumber(d::SecLevel, 100);
    di.SetNumber(d::LastConf, 3);
    di.SetNumber(d::Calls, 42);
    di.SetNumber(d::Ups, 7);
    di.SetNumber(d::Downs, 9);
    di.SetNumber(d::Ratio, 5);
    di.SetNumber(d::RatioType, 1);
    di.SetNumber(d::ComputerType, 2);
    di.SetNumber(d::TimeDay, 60);
    di.SetNumber(d::DownBytesDay, -1);
    di.SetNumber(d::UpKBytes, 123456);
    di.SetNumber(d::DownKBytes, 2000000000);
    di.SetNumber(d::TopUpCps, 1650);
    di.SetNumber(d::TopDownCps, 3300);
    di.SetNumber(d::BaudRate, 14400);
    di.SetNumber(d::NodeNr, 4);
    di.SetNumber(d::TimeLeft, -5);
    BbsConfig& c = Kit.BbsConfig;
    c.SetText(b::BoardName, "The Quiet Harbour");
    c.SetText(b::SysopName, "Ada Sysop");
    c.SetText(b::BbsLocation, "Harbour Town");
    c.SetText(ComputerTypeNameFields[2], "AT 386");
  }
};

TEST_F(MacrosTest, EveryMacro) {
  Kit.LocalMode = false;
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"@USERNAME@", "JOHN DOE"},
      {"@LOCATION@", "Springfield"},
      {"@BOARDNAME@", "The Quiet Harbour"},
      {"@SYSOP@", "Ada Sysop"},
      {"@BBSLOCATION@ calling", "Harbour Town calling"},
      {"@KITVERSION@", "2.66"},
      {"@SECLEVELS@", "100"},
      {"@PHONENR@", "555-0100"},
      {"@LASTTIME@", "21:14"},
      {"@LASTDATE@", "03-06-95"},
      {"@LASTCONF@", "3"},
      {"@MPOSTED@", "12"},
      {"@MRECIVED@", "65535"},
      {"@UPS@", "7"},
      {"@DOWNS@", "9"},
      {"@RATIO@", "5"},
      {"@RATIOTYPE@", "files only"},
      {"@COMPUTERTYPE@", "AT 386"},
      {"@TIMEDAY@", "60"},
      {"Top: @TOPUPCPS@ cps", "Top: 1650 cps"},
      {"@TOPDOWNCPS@", "3300"},
      {"@DOWNBDAY@", "-1"},
      {"@UPK@", "123456"},
      {"@DOWNK@", "2000000000"},
      {"@CALLS@", "42"},
      {"@TIMELEFT@", "65531"},  // a 16-bit field shows unsigned
      {"@DATE@", "Tue 1995-03-07"},
      {"@TIME@", "9:05:33"},
      {"@NODENR@", "4"},
      {"@BAUD@", "14400"},
      {"[@MOREOFF@@MOREON@]", "[]"},
      {"Hello @UserName@!", "Hello JOHN DOE!"},
      {"@USERNAME@, welcome to @BOARDNAME@", "JOHN DOE, welcome to The Quiet Harbour"},
      {"@CALLS@ and @CALLS@", "42 and 42"},
      {"Rate: 5 @ 10 cps, @USERNAME@", "Rate: 5 @ 10 cps, @USERNAME@"},
      {"@X0F@USERNAME@", "@X0F@USERNAME@"},
      {"@", "@"},
      {"end @", "end @"},
      {"@@", "@@"},
      {"@ABCDEFGHIJKLMNOPQRSTU@USERNAME@", "@ABCDEFGHIJKLMNOPQRSTU@USERNAME@"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.in), c.out) << c.in;
  Kit.LocalMode = true;
  EXPECT_EQ(Expand("@BAUD@"), "Local");
}

// The call's clock with every field at 10: two-digit padding must leave a
// 10 as it is.
TEST_F(MacrosTest, DateAndTimeAtTenPastTen) {
  pc::SetClockForTest({2010, 10, 10, 0, 10, 10, 10, 0}, true);  // a Sunday
  EXPECT_EQ(Expand("@DATE@"), "Sun 2010-10-10");
  EXPECT_EQ(Expand("@TIME@"), "10:10:10");
  pc::SetClockForTest({2009, 9, 9, 3, 9, 9, 9, 0}, true);  // a Wednesday, every field one digit
  EXPECT_EQ(Expand("@DATE@"), "Wed 2009-09-09");
  EXPECT_EQ(Expand("@TIME@"), "9:09:09");
}

// Each text is expanded on its own: texts split anywhere outside a macro
// give the bytes of the whole. (An at-sign that starts no macro ends the
// pass for the rest of its text, so such a text is left out here.)
TEST_F(MacrosTest, SplitOutsideAMacroGivesTheSameBytes) {
  const std::string text = "Hi @USERNAME@, @CALLS@ calls;@BAUD@@MOREON@!";
  const std::string whole = Expand(text);
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    bool inside = false;
    for (std::size_t p = 0; p < text.size(); ++p) {
      if (text[p] != '@') continue;
      const std::size_t end = text.find('@', p + 1);
      if (cut > p && cut <= end) inside = true;
      p = end;
    }
    if (!inside) {
      EXPECT_EQ(Expand(text.substr(0, cut)) + Expand(text.substr(cut)), whole) << cut;
    }
  }
}

TEST_F(MacrosTest, ValuesPastTheirTables) {
  struct Case {
    int ratio_type;
    int computer_type;
    const char* out;
  } cases[] = {
      {0, 0, "files+bytes/"},
      {2, 42, "bytes only/last"},
      {3, 43, "disabled/"},
      {4, 44, "/"},
      {65535, 65535, "/"},
  };
  Kit.BbsConfig.SetText(ComputerTypeNameFields[42], "last");
  for (const Case& c : cases) {
    Kit.DoorInfo.SetNumber(d::RatioType, c.ratio_type);
    Kit.DoorInfo.SetNumber(d::ComputerType, c.computer_type);
    EXPECT_EQ(Expand("@RATIOTYPE@/@COMPUTERTYPE@"), c.out) << c.ratio_type;
  }
}

TEST_F(MacrosTest, ValuesAreSearchedAgainButNotWithoutEnd) {
  Kit.DoorInfo.SetText(d::UserName, "x@SYSOP@y");
  EXPECT_EQ(Expand("Hi @USERNAME@"), "Hi xAda Sysopy");
  // A name that holds itself: 255 substitutions, then the text as it stands.
  Kit.DoorInfo.SetText(d::UserName, "@USERNAME@");
  EXPECT_EQ(Expand("Hi @USERNAME@!"), "Hi @USERNAME@!");
  Kit.DoorInfo.SetText(d::UserName, "ab@USERNAME@");
  const std::string grown = Expand("@USERNAME@");
  EXPECT_EQ(grown.size(), 255u);
  EXPECT_EQ(grown.substr(0, 6), "ababab");
}

TEST_F(MacrosTest, ResultIsCutAt255) {
  Kit.BbsConfig.SetText(b::BbsLocation, std::string(200, 'L'));
  const std::string out = Expand("@BBSLOCATION@@BBSLOCATION@tail");
  EXPECT_EQ(out, std::string(255, 'L'));
}

TEST_F(MacrosTest, ClsClearsTheScreenAtOnce) {
  pc::ConsoleWrite("old text");
  EXPECT_EQ(Expand("A@CLS@B"), "AB");
  EXPECT_EQ(ScreenRow(1), "");
}

TEST_F(MacrosTest, ConferenceNames) {
  auto record = [](const char* name, const char* path, uint8_t has_base) {
    ConfRecord r;
    r.SetText(conf_record_fields::ConfName, name);
    r.SetText(conf_record_fields::ConfPath, path);
    r.SetNumber(conf_record_fields::ConfHasMsgBase, has_base);
    return Bytes(r);
  };
  PutFile("CONFER.CFG", record("Main", "C:\\BBS\\MAIN\\", 1) + record("Games", "", 1) +
                            record("Art", "C:\\BBS\\ART\\", 0));
  struct Case {
    int conference;
    const char* name;
    const char* dir;
  } cases[] = {
      {0, "Main", "C:\\BBS\\MAIN\\MSGBASE\\"},
      {1, "Main", "C:\\BBS\\MAIN\\MSGBASE\\"},
      {2, "Games", "NODIR"},
      {3, "Art", "NODIR"},
      {201, "Art", "NODIR"},  // not looked up: the name last read stays
  };
  for (const Case& c : cases) {
    Kit.DoorInfo.SetNumber(d::Conference, c.conference);
    EXPECT_EQ(Expand("@CONFNAME@"), c.name) << c.conference;
    EXPECT_EQ(Kit.ConfMsgBaseDir, c.dir) << c.conference;
  }
  std::remove((home_ + "/CONFER.CFG").c_str());
  Kit.DoorInfo.SetNumber(d::Conference, 1);
  EXPECT_EQ(Expand("@CONFNAME@"), "Art");
  EXPECT_EQ(Kit.ConfMsgBaseDir, "NODIR");
}

TEST_F(MacrosTest, CallCounter) {
  BbsStats stats;
  stats.SetNumber(bbs_stats_fields::TotalCalls, 123456);
  stats.SetNumber(bbs_stats_fields::TodayCalls, 17);
  PutFile("BBS.DAT", Bytes(stats));
  EXPECT_EQ(Expand("@TOTALSCALLS@ / @TODAYCALLS@"), "123456 / 17");
  // Each use reads the file anew.
  stats.SetNumber(bbs_stats_fields::TodayCalls, 18);
  PutFile("BBS.DAT", Bytes(stats));
  EXPECT_EQ(Expand("@TODAYCALLS@"), "18");
  // Not there: the macros go and the pass goes on.
  std::remove((home_ + "/BBS.DAT").c_str());
  EXPECT_EQ(Expand("[@TOTALSCALLS@|@TODAYCALLS@] @USERNAME@"), "[|] JOHN DOE");
}

TEST_F(MacrosTest, ACallCounterCutShortIsARunTimeError100) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PutFile("BBS.DAT", "short");
  EXPECT_EXIT(Expand("@TOTALSCALLS@"), ::testing::ExitedWithCode(100), "");
}

}  // namespace
}  // namespace kit
