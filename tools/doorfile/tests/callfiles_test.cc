/*
 * Feeds the two drop-file parsers with text built in memory and holds the README to the layout
 * tables. A test takes a good set of lines, kTelnetCall or DoorSysCall, changes some by index,
 * joins them and hands the text to ParseDoor32 or ParseDoorSys. Fields then turns the resulting
 * assignments into a map keyed by record and field name, so values are compared by name and not by
 * their order. Refusals are compared as whole messages, line number included, so a change of
 * wording in the parsers has to be made here too.
 */
#include "tools/doorfile/callfiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace doorfile {
namespace {

using Value = std::variant<int64_t, std::string>;

// The end follows the last line as well, so eleven lines give eleven line ends and no unfinished
// line.
std::string Join(const std::vector<std::string>& lines, const char* end = "\r\n") {
  std::string text;
  for (const auto& line : lines) text += line + end;
  return text;
}

// Keys look like "DoorInfo.UserName". A second assignment to the same field replaces the first, so
// the map's size counts distinct fields, not assignments.
std::map<std::string, Value> Fields(const CallFile& call) {
  std::map<std::string, Value> fields;
  for (const Assignment& a : call.assignments) fields[a.record + "." + a.field] = a.value;
  return fields;
}

const std::vector<std::string> kTelnetCall = {
    "2", "7", "38400", "Harbour Lights", "12", "Ann Smith", "Annie", "100", "45", "1", "3"};

// The values follow rules that are easy to miss. 38400 reaches ModemSpeed as it is but 115200
// arrives there as 1152, while BaudRate takes both in full. An empty alias gives way to the real
// name, and an emulation of 4 counts as ANSI just as 1 does.
TEST(Door32Test, EachLineGoesToItsField) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    const char* end;
    Connection connection;
    int64_t handle;
    // A case may list just the fields it is about; others that the call sets are not looked at in
    // the loop.
    std::map<std::string, Value> expected;
  } cases[] = {
      {"telnet call", kTelnetCall, "\r\n", Connection::kTelnet, 7,
       {{"DoorInfo.LocalLogon", 0}, {"DoorInfo.PortDriver", 3}, {"DoorInfo.ComPort", 1},
        {"DoorInfo.BaudRate", 38400}, {"BbsConfig.ModemSpeed", 38400},
        {"BbsConfig.BoardName", "Harbour Lights"}, {"DoorInfo.UserName", "Annie"},
        {"DoorInfo.SecLevel", 100}, {"DoorInfo.TimeLeft", 45}, {"DoorInfo.AnsiCaller", 1},
        {"DoorInfo.NodeNr", 3}}},
      {"local call, no alias, ASCII caller, LF ends",
       {"0", "0", "0", "Harbour Lights", "1", "Sysop Sam", "", "255", "999", "0", "1"}, "\n",
       Connection::kLocal, 0,
       {{"DoorInfo.LocalLogon", 1}, {"DoorInfo.PortDriver", 0}, {"DoorInfo.ComPort", 0},
        {"DoorInfo.BaudRate", 0}, {"DoorInfo.UserName", "Sysop Sam"}, {"DoorInfo.AnsiCaller", 0},
        {"DoorInfo.NodeNr", 1}}},
      {"serial call at 115200 with padding, a UTF-8 name",
       {" 1 ", "4", "115200", "Caf\u00e9 BBS", "2", "Zo\u00eb \u20ac", "", "10", "-5", "4", "9"}, "\r\n",
       Connection::kSerial, 4,
       {{"DoorInfo.BaudRate", 115200}, {"BbsConfig.ModemSpeed", 1152},
        {"BbsConfig.BoardName", "Caf\x82 BBS"}, {"DoorInfo.UserName", "Zo\x89 ?"},
        {"DoorInfo.TimeLeft", -5}, {"DoorInfo.AnsiCaller", 1}}},
      {"CP437 bytes as they are, a Ctrl-Z end and lines after the eleventh",
       {"2", "7", "38400", "\x8e\x99 BBS", "12", "\x82t\x82", "", "100", "45", "1", "3", "extra"},
       "\r\n", Connection::kTelnet, 7,
       {{"BbsConfig.BoardName", "\x8e\x99 BBS"}, {"DoorInfo.UserName", "\x82t\x82"}}},
  };
  for (const Case& c : cases) {
    std::string error;
    // Each text is followed by a Ctrl-Z and junk, which must neither fail the parse nor reach a
    // field.
    auto call = ParseDoor32(Join(c.lines, c.end) + "\x1a junk", &error);
    ASSERT_TRUE(call) << c.what << ": " << error;
    EXPECT_EQ(call->connection, c.connection) << c.what;
    EXPECT_EQ(call->handle, c.handle) << c.what;
    auto fields = Fields(*call);
    for (const auto& [name, value] : c.expected) {
      // Looked up before it is read: operator[] would add a missing name with the number 0, and a
      // field expected to be 0 would then pass.
      ASSERT_TRUE(fields.count(name)) << c.what << ": " << name;
      EXPECT_EQ(fields[name], value) << c.what << ": " << name;
    }
  }
  // Nothing else: what the file does not carry stays as the base has it.
  auto call = ParseDoor32(Join(kTelnetCall), nullptr);
  EXPECT_EQ(Fields(*call).size(), 11u);
  // BoardName alone is marked as a default, one that gives way to a name the base configuration
  // already has.
  for (const Assignment& a : call->assignments)
    EXPECT_EQ(a.only_default, a.field == "BoardName") << a.field;
}

TEST(Door32Test, BadFilesNameTheLine) {
  // Takes the line number as the message gives it, from 1, and works on a copy, so each case has
  // one fault in an otherwise good call.
  auto with = [](int line, std::string value) {
    auto lines = kTelnetCall;
    lines[line - 1] = std::move(value);
    return Join(lines);
  };
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "line 1: missing: DOOR32.SYS has 11 lines, this file 0"},
      {Join({kTelnetCall.begin(), kTelnetCall.end() - 1}),
       "line 11: missing: DOOR32.SYS has 11 lines, this file 10"},
      {with(1, "3"), "line 1: 3 is not 0 to 2"},
      {with(1, "telnet"), "line 1: 'telnet' is not a number"},
      // A handle wires the call: a number, nothing else.
      {with(2, "7; rm -rf /"), "line 2: '7; rm -rf /' is not a number"},
      {with(2, "-2"), "line 2: -2 is not -1 to 65535"},
      {with(2, "70000"), "line 2: 70000 is not -1 to 65535"},
      {with(3, "38400bps"), "line 3: '38400bps' is not a number"},
      // What goes to a log shows no controls of its own.
      {with(8, "\x1b[2J\x82"), "line 8: '\\x1B[2J\\x82' is not a number"},
      {with(9, "12345678901"), "line 9: '12345678901' is not a number"},
      {with(11, "300"), "line 11: 300 is not 0 to 255"},
      {with(6, std::string(256, 'x')), "line 6: longer than 255 characters"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseDoor32(c.text, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

// All 52 lines of the long form, again with index = line number less one. The counts differ from
// each other (31, 207, 23456, 76329, 283), so a field taken from the wrong line shows.
std::vector<std::string> DoorSysCall() {
  std::vector<std::string> lines = {
      "COM2:", "19200", "8", "4", "19200", "Y", "Y", "Y", "Y", "Ann Smith", "Port Town",
      "555 0100", "555 0199", "SECRET", "110", "1456", "03/14/95", "7560", "126", "GR", "23",
      "Y", "ABC", "2", "01/01/99", "17", "Z", "31", "207", "0", "9999", "10/22/70",
      "C:\\BBS\\MAIN", "C:\\BBS\\GEN", "Sam Sysop", "Annie", "00:05", "Y", "N", "Y", "14",
      "10", "07/07/95", "14:32", "07:30", "9999", "0", "23456", "76329", "A comment", "10",
      "283"};
  return lines;
}

TEST(DoorSysTest, EachLineGoesToItsField) {
  std::string error;
  auto call = ParseDoorSys(Join(DoorSysCall()), &error);
  ASSERT_TRUE(call) << error;
  EXPECT_EQ(call->connection, Connection::kSerial);
  EXPECT_EQ(call->com_port, 2);
  EXPECT_EQ(call->node, 4);
  std::map<std::string, Value> expected = {
      {"DoorInfo.ComPort", 2}, {"DoorInfo.LocalLogon", 0}, {"DoorInfo.PortDriver", 3},
      {"DoorInfo.BaudRate", 19200}, {"BbsConfig.ModemSpeed", 19200}, {"DoorInfo.NodeNr", 4},
      {"DoorInfo.UserName", "Annie"}, {"DoorInfo.Location", "Port Town"},
      {"DoorInfo.PhoneNr", "555 0100"}, {"DoorInfo.SecLevel", 110}, {"DoorInfo.Calls", 1456},
      {"DoorInfo.LastDate", "03/14/95"}, {"DoorInfo.TimeLeft", 126},
      {"DoorInfo.AnsiCaller", 1}, {"DoorInfo.Ups", 31}, {"DoorInfo.Downs", 207},
      {"BbsConfig.SysopName", "Sam Sysop"}, {"DoorInfo.LastTime", "07:30"},
      {"DoorInfo.UpKBytes", 23456}, {"DoorInfo.DownKBytes", 76329},
      {"DoorInfo.MsgsPosted", 283}};
  // The whole map is compared, so a field set but not listed fails too. This also shows that lines
  // such as the password on 14 go nowhere.
  EXPECT_EQ(Fields(*call), expected);

  auto local = DoorSysCall();
  local[0] = "COM0:";
  local[19] = "NG";
  local[35] = "";
  call = ParseDoorSys(Join(local, "\n"), &error);
  ASSERT_TRUE(call) << error;
  EXPECT_EQ(call->connection, Connection::kLocal);
  auto fields = Fields(*call);
  EXPECT_EQ(fields["DoorInfo.LocalLogon"], Value(1));
  EXPECT_EQ(fields["DoorInfo.PortDriver"], Value(0));
  EXPECT_EQ(fields["DoorInfo.AnsiCaller"], Value(0));
  EXPECT_EQ(fields["DoorInfo.UserName"], Value("Ann Smith"));
}

// Drop files as packages write them: a byte-order mark before the first
// line, a blank where a number belongs, DOOR.SYS in its first 31-line form
// (the later fields at their defaults: blank), a handle of -1.
TEST(DropFileTest, FormsThatPackagesWrite) {
  std::string error;
  auto call = ParseDoor32("\xEF\xBB\xBF" + Join(kTelnetCall), &error);
  ASSERT_TRUE(call) << error;
  EXPECT_EQ(call->connection, Connection::kTelnet);
  auto blank = kTelnetCall;
  blank[7] = "";
  blank[1] = "-1";
  call = ParseDoor32(Join(blank), &error);
  ASSERT_TRUE(call) << error;
  EXPECT_EQ(call->handle, -1);
  EXPECT_EQ(Fields(*call)["DoorInfo.SecLevel"], Value(0));

  auto lines = DoorSysCall();
  lines.resize(31);
  lines[0] = "\xEF\xBB\xBF" + lines[0];
  call = ParseDoorSys(Join(lines), &error);
  ASSERT_TRUE(call) << error;
  EXPECT_EQ(call->com_port, 2);
  auto fields = Fields(*call);
  EXPECT_EQ(fields["DoorInfo.TimeLeft"], Value(126));
  EXPECT_EQ(fields["DoorInfo.UserName"], Value("Ann Smith"));  // no alias line: the real name
  // A name absent from the map would read as the number 0, so being equal to an empty text shows
  // that the field was assigned.
  EXPECT_EQ(fields["BbsConfig.SysopName"], Value(""));
  EXPECT_EQ(fields["DoorInfo.MsgsPosted"], Value(0));
  EXPECT_EQ(fields["DoorInfo.LastTime"], Value(""));
}

// A text goes to the caller's screen: its control characters (a terminal's
// commands: a screen cleared, a title set) are dropped, CP437's glyphs kept,
// and each field that lost any is named once.
TEST(DropFileTest, TextsLoseTheirControlCharacters) {
  auto door32 = kTelnetCall;
  // Just the ESC byte goes: the "[2J" after it stays as plain text, and so does \x82, a CP437
  // letter.
  door32[3] = "\x1b[2J\x82 Harbour\x1b[0m";
  door32[5] = "Ann\x07";  // the real name, which the alias stands for: no field
  door32[6] = "\x1b]0;Annie\x07";
  auto call = ParseDoor32(Join(door32), nullptr);
  ASSERT_TRUE(call);
  auto fields = Fields(*call);
  EXPECT_EQ(fields["BbsConfig.BoardName"], Value("[2J\x82 Harbour[0m"));
  EXPECT_EQ(fields["DoorInfo.UserName"], Value("]0;Annie"));
  EXPECT_EQ(ControlNotice(*call), "control characters dropped: line 4 (BoardName), line 7 (UserName)");

  auto doorsys = DoorSysCall();
  // 0x7F counts as a control character too, though it lies above the printable ASCII range.
  doorsys[10] = "Port\x7fTown";
  doorsys[34] = "Sam\x1b Sysop";
  call = ParseDoorSys(Join(doorsys), nullptr);
  ASSERT_TRUE(call);
  fields = Fields(*call);
  EXPECT_EQ(fields["DoorInfo.Location"], Value("PortTown"));
  EXPECT_EQ(fields["BbsConfig.SysopName"], Value("Sam Sysop"));
  EXPECT_EQ(ControlNotice(*call), "control characters dropped: line 11 (Location), line 35 (SysopName)");
  EXPECT_EQ(ControlNotice(*ParseDoor32(Join(kTelnetCall), nullptr)), "");
}

TEST(DoorSysTest, BadFilesNameTheLine) {
  auto with = [](int line, std::string value) {
    auto lines = DoorSysCall();
    lines[line - 1] = std::move(value);
    return Join(lines);
  };
  auto lines = DoorSysCall();
  lines.resize(30);  // shorter than the first form
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {Join(lines), "line 31: missing: DOOR.SYS has 31 or 52 lines, this file 30"},
      {with(1, "COM9:"), "line 1: 'COM9:' is not COM0: to COM8:"},
      {with(1, "/dev/ttyS0"), "line 1: '/dev/ttyS0' is not COM0: to COM8:"},
      {with(2, "fast"), "line 2: 'fast' is not a number"},
      {with(4, "-2"), "line 4: -2 is not 0 to 255"},
      {with(15, "1.5"), "line 15: '1.5' is not a number"},
      {with(52, "lots"), "line 52: 'lots' is not a number"},
      {with(33, std::string(300, 'x')), "line 33: longer than 255 characters"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseDoorSys(c.text, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace doorfile

namespace doorfile {
namespace {

// The README's tables of what goes where are the code's.
TEST(LayoutTest, TheReadmeShowsTheTables) {
  // If the README can't be opened, the text stays empty and the first row looked for fails, so a
  // wrong path does not pass unnoticed.
  std::ifstream in(README_PATH);
  std::stringstream text;
  text << in.rdbuf();
  std::string readme = text.str();
  for (const auto& layout : {Door32Layout(), DoorSysLayout()}) {
    for (const LayoutRow& row : layout) {
      // Rows that go to no field need not be in the README.
      if (!*row.goes_to) continue;
      // The README's row has to match to the character, spaces and line end included, so a changed
      // layout text means changing both.
      std::string line = "| " + std::to_string(row.line) + " | " + row.holds + " | " + row.goes_to + " |\n";
      EXPECT_NE(readme.find(line), std::string::npos) << line;
    }
  }
  // One row for each line of the file, those that go nowhere included.
  EXPECT_EQ(Door32Layout().size(), 11u);
  EXPECT_EQ(DoorSysLayout().size(), 52u);
}

}  // namespace
}  // namespace doorfile
