// The built doorfile as a sysop or a BBS runs it: exit statuses, files
// written or not, and the door files that DOOR32.SYS and DOOR.SYS give.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "kit/records.h"
#include "tests/support/e2e.h"

namespace {

e2e::RunResult Doorfile(const std::vector<std::string>& args, const std::string& dir) {
  return e2e::RunProgram(DOORFILE_PATH, args, {}, std::chrono::seconds(20), dir);
}

// The size check lets the test go on, so the copy takes the smaller of the two sizes: a short file
// is not read past its end, and a long one does not run over the record.
template <typename Record>
Record Read(const e2e::RunResult& run, const std::string& name) {
  Record record;
  std::string bytes = run.ReadFile(name);
  EXPECT_EQ(bytes.size(), Record::kSize) << name;
  std::memcpy(record.data(), bytes.data(), std::min(bytes.size(), Record::kSize));
  return record;
}

TEST(DoorfileTest, BadSourceIsOneLineExitTwoAndNoFile) {
  std::string dir = e2e::MakeWorkDir();
  // The first line is good and the second is past 65535; one bad line is enough for no file to be
  // written.
  e2e::WriteFile(dir, "bad.src", "UserName = \"Ann\"\nSecLevel = 70000\n");
  // 1000 is none of the fixed sizes and lies between 718 and 1436, so dump can't tell a kind from
  // it.
  e2e::WriteFile(dir, "odd.bin", std::string(1000, 'x'));
  // bad.src has a fault of its own, but an unknown kind or a base of the wrong size is what gets
  // reported: these are judged before the source's lines.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"make", "DoorInfo", "bad.src", "OUT"},
       "doorfile: bad.src: line 2: SecLevel is 0 to 65535; 70000 is out of range\n"},
      {{"make", "Nonsense", "bad.src", "OUT"}, "doorfile: KIND is DoorInfo, BbsConfig, ConfRecord or BbsStats\n"},
      {{"make", "DoorInfo", "bad.src", "OUT", "--base", "odd.bin"},
       "doorfile: odd.bin is 1000 bytes; a DoorInfo file holds whole records of 1704\n"},
      {{"dump", "odd.bin"}, "doorfile: odd.bin is 1000 bytes, which is no door file's size; give --kind\n"},
  };
  for (const Case& c : cases) {
    auto run = Doorfile(c.args, dir);
    EXPECT_EQ(run.exit_code, 2) << c.args[0];
    // Just the start of the output is compared, so text after the message does not fail the case.
    EXPECT_EQ(run.stderr_text.substr(0, c.message.size()), c.message);
    EXPECT_FALSE(run.HasFile("OUT"));
  }
}

TEST(DoorfileTest, DumpNamesTheKindBySizeOrAsTold) {
  std::string dir = e2e::MakeWorkDir();
  e2e::WriteFile(dir, "BBS.DAT", std::string(131, '\0'));
  // 2 * 718 = 1436 bytes, two ConfRecords, so the dump needs "[k]" lines to tell them apart.
  e2e::WriteFile(dir, "CONFER.CFG", std::string(718 * 2, '\0'));
  auto run = Doorfile({"dump", "BBS.DAT"}, dir);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.stdout_text, "# BbsStats, record 1 of 1\nTotalCalls = 0\nTodayCalls = 0\n"
                             "# 0 reserved bytes are not zero\n");
  run = Doorfile({"dump", "CONFER.CFG"}, dir);
  EXPECT_NE(run.stdout_text.find("[2]\nConfName = \"\"\n"), std::string::npos) << run.stdout_text;
  // The kind given is taken over the one the size suggests, and in any case of letters. 1436 is
  // not a multiple of 131 (10 * 131 = 1310, 11 * 131 = 1441), so the file is refused.
  run = Doorfile({"dump", "CONFER.CFG", "--kind", "bbsstats"}, dir);
  EXPECT_EQ(run.exit_code, 2);
}

// A drop file of another package, through the tool, against the door files
// it made, field by field.
TEST(DoorfileTest, Door32AndDoorSysMakeTheDoorFiles) {
  std::string dir = e2e::MakeWorkDir();
  e2e::WriteFile(dir, "DOOR32.SYS",
                 "2\r\n5\r\n57600\r\nHarbour Lights\r\n12\r\nAnn Smith\r\nAnnie\r\n100\r\n45\r\n1\r\n3\r\n");
  // The base gets a name, a number and a reserved byte that the drop file says nothing about, so
  // that losing one of them shows in the comparison below.
  kit::BbsConfig base;
  base.SetText(kit::bbs_config_fields::BoardName, "The Real Board");
  base.SetNumber(kit::bbs_config_fields::BannerNumber, 7);
  base.Bytes[9000] = 0x5A;  // reserved
  e2e::WriteFile(dir, "BASE.CF", std::string(reinterpret_cast<const char*>(base.data()), base.kSize));

  // OUTDIR is made, with the directories above it.
  auto run = Doorfile({"from-door32", "DOOR32.SYS", "--node", "2", "df/out"}, dir);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(run.stderr_text, "");
  // Moves the result to the name the later runs use; those then write into a directory that exists
  // and already holds door files.
  std::filesystem::rename(dir + "/df/out", dir + "/out");
  auto drop = Read<kit::DoorInfo>(run, "out/CRVDOOR.DA2");
  EXPECT_EQ(drop.UserName().str(), "Annie");
  EXPECT_EQ(drop.SecLevel(), 100);
  EXPECT_EQ(drop.TimeLeft(), 45);
  EXPECT_TRUE(drop.AnsiCaller());
  EXPECT_EQ(drop.NodeNr(), 3);
  EXPECT_EQ(drop.BaudRate(), 57600);
  EXPECT_FALSE(drop.LocalLogon());
  EXPECT_EQ(drop.PortDriver(), kit::kPortDriverFossil);
  EXPECT_EQ(drop.ComPort(), 1);
  // DOOR32.SYS carries neither calls nor a location, and with no base for them they come out as
  // zero and empty.
  EXPECT_EQ(drop.Calls(), 0);
  EXPECT_EQ(drop.Location().str(), "");
  auto config = Read<kit::BbsConfig>(run, "out/CORVANE.CF2");
  EXPECT_EQ(config.BoardName().str(), "Harbour Lights");
  EXPECT_EQ(config.ModemSpeed(), 57600);
  // Without --config the colours are not left empty but get ANSI sequences of their own.
  EXPECT_EQ(config.UserColor(1).str(), "\x1b[0;37m");
  EXPECT_EQ(config.UserColor(4).str(), "\x1b[0;34m");

  // With a base configuration, its board name and every other byte stay.
  run = Doorfile({"from-door32", "DOOR32.SYS", "--node", "2", "--config", "BASE.CF", "out"}, dir);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  config = Read<kit::BbsConfig>(run, "out/CORVANE.CF2");
  // The speed is the one change expected. Comparing whole records also covers the board's name,
  // the banner number and the reserved byte at 9000.
  kit::BbsConfig expected = base;
  expected.SetNumber(kit::bbs_config_fields::ModemSpeed, 57600);
  EXPECT_TRUE(config == expected);

  std::string door_sys;
  for (const char* line :
       {"COM0:", "0", "8", "1", "0", "Y", "Y", "Y", "Y", "Sam Sysop", "Port Town", "555 0100",
        "555 0199", "PW", "255", "1456", "03/14/95", "7560", "126", "NG", "23", "Y", "A", "1",
        "01/01/99", "1", "Z", "31", "207", "0", "9999", "10/22/70", "C:\\BBS", "C:\\BBS",
        "Sam Sysop", "", "00:05", "Y", "N", "Y", "14", "10", "07/07/95", "14:32", "07:30", "9999",
        "0", "23456", "76329", "A comment", "10", "283"})
    door_sys += std::string(line) + "\r\n";
  e2e::WriteFile(dir, "DOOR.SYS", door_sys);
  // Node 0 is accepted and gives files ending in 0, written beside those of node 2.
  run = Doorfile({"from-doorsys", "DOOR.SYS", "--node", "0", "out"}, dir);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  drop = Read<kit::DoorInfo>(run, "out/CRVDOOR.DA0");
  EXPECT_TRUE(drop.LocalLogon());
  EXPECT_EQ(drop.PortDriver(), 0);
  EXPECT_FALSE(drop.AnsiCaller());
  EXPECT_EQ(drop.UserName().str(), "Sam Sysop");
  EXPECT_EQ(drop.Location().str(), "Port Town");
  EXPECT_EQ(drop.PhoneNr().str(), "555 0100");
  EXPECT_EQ(drop.LastDate().str(), "03/14/95");
  EXPECT_EQ(drop.LastTime().str(), "07:30");
  EXPECT_EQ(drop.Calls(), 1456);
  EXPECT_EQ(drop.Ups(), 31);
  EXPECT_EQ(drop.Downs(), 207);
  EXPECT_EQ(drop.UpKBytes(), 23456);
  // 76329 is more than 16 bits can hold (65535), so this also checks that the count is not cut on
  // its way to the record.
  EXPECT_EQ(drop.DownKBytes(), 76329);
  EXPECT_EQ(drop.MsgsPosted(), 283);
  EXPECT_EQ(drop.TimeLeft(), 126);
  EXPECT_EQ(drop.SecLevel(), 255);
  config = Read<kit::BbsConfig>(run, "out/CORVANE.CF0");
  EXPECT_EQ(config.SysopName().str(), "Sam Sysop");
  EXPECT_EQ(config.ModemSpeed(), 0);
}

// A base that leaves the board's or the sysop's name empty (the installed
// home's, made for whatever BBS runs the door) gets the drop file's; a name
// the base gives stays.
TEST(DoorfileTest, EmptyNamesOfTheBaseComeFromTheDropFile) {
  std::string dir = e2e::MakeWorkDir();
  std::filesystem::create_directory(dir + "/out");
  e2e::WriteFile(dir, "DOOR32.SYS",
                 "2\r\n5\r\n57600\r\nHarbour Lights\r\n12\r\nAnn Smith\r\nAnnie\r\n100\r\n45\r\n1\r\n3\r\n");
  std::string door_sys;
  // 52 lines of "0", which passes as a number and as a text, except the three that need a form of
  // their own: the port on 1, the graphics mode on 20 and the sysop's name on 35.
  for (int n = 1; n <= 52; ++n) door_sys += std::string(n == 1 ? "COM0:" : n == 20 ? "GR" : n == 35 ? "Sam Sysop" : "0") + "\r\n";
  e2e::WriteFile(dir, "DOOR.SYS", door_sys);
  struct Case {
    const char* command;
    const char* drop_file;
    // The same descriptor sets the name in the base and reads it from the result, so one loop
    // serves both fields.
    const kit::FieldDesc& field;
    std::string in_base, expected;
  } cases[] = {
      {"from-door32", "DOOR32.SYS", kit::bbs_config_fields::BoardName, "", "Harbour Lights"},
      {"from-door32", "DOOR32.SYS", kit::bbs_config_fields::BoardName, "The Real Board", "The Real Board"},
      {"from-doorsys", "DOOR.SYS", kit::bbs_config_fields::SysopName, "", "Sam Sysop"},
      {"from-doorsys", "DOOR.SYS", kit::bbs_config_fields::SysopName, "Ivo", "Ivo"},
  };
  for (const Case& c : cases) {
    kit::BbsConfig base;
    base.SetText(c.field, c.in_base);
    // Shows that the base was read at all: with an empty name, a run that ignored --config would
    // give the same name as one that used it.
    base.SetNumber(kit::bbs_config_fields::BannerNumber, 7);
    e2e::WriteFile(dir, "BASE.CF", std::string(reinterpret_cast<const char*>(base.data()), base.kSize));
    auto run = Doorfile({c.command, c.drop_file, "--node", "1", "--config", "BASE.CF", "out"}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    auto config = Read<kit::BbsConfig>(run, "out/CORVANE.CF1");
    EXPECT_EQ(config.Text(c.field).str(), c.expected) << c.command << " '" << c.in_base << "'";
    EXPECT_EQ(config.BannerNumber(), 7);
  }
}

TEST(DoorfileTest, BadDropFilesWriteNothing) {
  std::string dir = e2e::MakeWorkDir();
  // The directory is there beforehand, so a missing door file below comes from the refusal and not
  // from a missing place to write.
  std::filesystem::create_directory(dir + "/out");
  struct Case {
    const char* command;
    std::string text;
    std::string message;
  } cases[] = {
      {"from-door32", "2\r\n5\r\n", "doorfile: DROP: line 3: missing: DOOR32.SYS has 11 lines, this file 2\n"},
      {"from-door32", "2\r\nfd:5\r\n38400\r\nB\r\n1\r\nA\r\n\r\n10\r\n10\r\n1\r\n1\r\n",
       "doorfile: DROP: line 2: 'fd:5' is not a number\n"},
      {"from-door32", "2\r\n5\r\n38400\r\nB\r\n1\r\nA\r\n\r\n10\r\n99999\r\n1\r\n1\r\n",
       "doorfile: DROP: line 9: 99999 does not fit TimeLeft (-32768 to 32767)\n"},
      {"from-doorsys", "COM1:\r\n", "doorfile: DROP: line 2: missing: DOOR.SYS has 31 or 52 lines, this file 1\n"},
  };
  // DROP is written anew for each case. The 99999 minutes are a well-formed number and fail on the
  // range of TimeLeft, which ends at 32767; by then neither door file may have been written.
  for (const Case& c : cases) {
    e2e::WriteFile(dir, "DROP", c.text);
    auto run = Doorfile({c.command, "DROP", "--node", "1", "out"}, dir);
    EXPECT_EQ(run.exit_code, 2) << c.message;
    // Compared whole, unlike the bad sources above: one line and nothing after it.
    EXPECT_EQ(run.stderr_text, c.message);
    EXPECT_FALSE(run.HasFile("out/CRVDOOR.DA1"));
    EXPECT_FALSE(run.HasFile("out/CORVANE.CF1"));
  }
  // The node has to be one digit, as it becomes the last character of the file names; 12 is
  // refused.
  auto run = Doorfile({"from-door32", "DROP", "--node", "12", "out"}, dir);
  EXPECT_EQ(run.exit_code, 2);
  run = Doorfile({"from-door32", "DROP", "out"}, dir);
  EXPECT_EQ(run.exit_code, 2);
  // DROP still holds the last bad text, yet the missing option is what gets reported: the
  // arguments are judged before the file is.
  EXPECT_EQ(run.stderr_text.substr(0, run.stderr_text.find('\n')), "doorfile: --node N is missing");
}

// The BBS's record of its user has larger rooms than the door's: a text is
// cut to its field, each cut named on one line; the rest is written.
TEST(DoorfileTest, LongTextsAreCutToTheirFields) {
  std::string dir = e2e::MakeWorkDir();
  // The board's name has 43 characters and its field holds 30; the alias of 31 n's is one too
  // long.
  e2e::WriteFile(dir, "DROP",
                 "2\r\n5\r\n38400\r\nHarbour Lights BBS for Linux  Version 3.20a\r\n1\r\nA\r\n" +
                     std::string(31, 'n') + "\r\n10\r\n10\r\n1\r\n1\r\n");
  auto run = Doorfile({"from-door32", "DROP", "--node", "1", "out"}, dir);
  // A cut is a notice, not an error: the status is 0 and both files are written.
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(run.stderr_text,
            "doorfile: DROP: cut to the door's fields: line 4 (BoardName, 43 characters cut to 30), "
            "line 7 (UserName, 31 characters cut to 30)\n");
  EXPECT_EQ(Read<kit::DoorInfo>(run, "out/CRVDOOR.DA1").UserName().str(), std::string(30, 'n'));
  // The first 30 characters end in the two spaces before "Version", and the cut keeps them.
  EXPECT_EQ(Read<kit::BbsConfig>(run, "out/CORVANE.CF1").BoardName().str(), "Harbour Lights BBS for Linux  ");

  // A text's control characters would be commands to the caller's
  // terminal: they are dropped, and the field named.
  e2e::WriteFile(dir, "DROP", "2\r\n5\r\n38400\r\n\x1b[2JHarbour\r\n1\r\nA\r\n\r\n10\r\n10\r\n1\r\n1\r\n");
  run = Doorfile({"from-door32", "DROP", "--node", "1", "out"}, dir);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  // The count of dropped characters is not given, just the line and the field, and the run still
  // succeeds.
  EXPECT_EQ(run.stderr_text, "doorfile: DROP: control characters dropped: line 4 (BoardName)\n");
  EXPECT_EQ(Read<kit::BbsConfig>(run, "out/CORVANE.CF1").BoardName().str(), "[2JHarbour");
}

}  // namespace
