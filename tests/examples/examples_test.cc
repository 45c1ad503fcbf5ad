// The sample BBS home in examples/bbs: its door files are what doorfile
// makes of their sources, and its Logon.Ans is one the show can use.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/e2e.h"

namespace {

std::string ReadExample(const std::string& name) {
  std::ifstream in(std::string(EXAMPLES_DIR) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(ExamplesTest, DoorFilesAreMadeFromTheirSources) {
  std::string dir = e2e::MakeWorkDir();
  auto run = e2e::RunProgram("/bin/bash", {std::string(EXAMPLES_DIR) + "/make.sh", DOORFILE_PATH, dir}, {},
                             std::chrono::seconds(30));
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  for (const char* name : {"CRVDOOR.DA1", "CRVDOOR.DA2", "CRVDOOR.DA3", "CORVANE.CF1", "CORVANE.CF2",
                           "CORVANE.CF3", "CONFER.CFG", "BBS.DAT"}) {
    std::string made = run.ReadFile(dir + "/" + name);
    EXPECT_FALSE(made.empty()) << name;
    EXPECT_TRUE(made == ReadExample(name)) << name << " differs from what src/ makes; run examples/bbs/make.sh";
  }
}

// run.sh refuses what it cannot do before it builds or runs anything.
TEST(ExamplesTest, RunScriptRefusesBadArguments) {
  const std::string script = std::string(EXAMPLES_DIR) + "/../../run.sh";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--utf8"}, "run.sh: --utf8 needs --telnet or --uart\n"},
      {{"--bogus"}, "run.sh: unknown argument '--bogus'\n"},
  };
  for (const auto& [args, message] : cases) {
    std::vector<std::string> argv = {script};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = e2e::RunProgram("/bin/bash", argv, {}, std::chrono::seconds(30));
    EXPECT_EQ(run.exit_code, 2) << message;
    EXPECT_EQ(run.stderr_text.substr(0, message.size()), message) << run.stderr_text;
    EXPECT_EQ(run.stdout_text, "");
  }
}

// The show writes each line of the file and a CR LF: 24 lines fill the
// screen down to the prompt's row without a scroll, and a line stays within
// the console's 255 characters once its codes are translated.
TEST(ExamplesTest, LogonAnsFitsTheScreen) {
  std::string art = ReadExample("Logon.Ans");
  auto lines = e2e::Lines(art);
  ASSERT_EQ(lines.size(), 24u);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (!line.empty()) {
      EXPECT_EQ(line.back(), '\r') << "line " << i + 1;
    }
    EXPECT_LT(line.size(), 200u) << "line " << i + 1;
    for (unsigned char c : line)
      EXPECT_TRUE(c >= 0x20 || c == 0x1b || c == '\r') << "line " << i + 1 << " holds control " << int(c);
  }
  EXPECT_NE(art.find("|09"), std::string::npos);
  EXPECT_NE(art.find("@X0B"), std::string::npos);
  EXPECT_NE(art.find("@USERNAME@"), std::string::npos);
  EXPECT_NE(art.find("@CLS@"), std::string::npos);
}

// The show on node 1 of the home: each value it blinks lands just after
// its label, and nothing of the art is left under it.
TEST(ExamplesTest, LabelsLineUpWithTheShowsValues) {
  std::string dir = e2e::MakeWorkDir();
  for (const char* name : {"Logon.Ans", "CONFER.CFG", "BBS.DAT", "CRVDOOR.DA1", "CORVANE.CF1"})
    e2e::WriteFile(dir, name, ReadExample(name));
  auto run = e2e::RunProgram(LOGONDOOR_PATH, {"-N1"},
                             {{"VPC_DRIVE_C", dir}, {"CORVANE", "C:\\"}, {"VPC_SPEED", "instant"},
                              {"VPC_CLOCK", "2026-12-30T09:05:33"}, {"VPC_KEYS", "5:Enter"}},
                             std::chrono::seconds(30), dir);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  // Columns of the dump's UTF-8 rows: the frame's glyphs are 3 bytes each.
  auto from = [&](int row, int column) {
    std::string text = run.ScreenRow(row);
    size_t byte = 0;
    for (int c = 1; c < column && byte < text.size(); ++c) {
      ++byte;
      while (byte < text.size() && (static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80) ++byte;
    }
    return text.substr(byte);
  };
  struct Case {
    int row, column;
    std::string label, value;
  } cases[] = {
      {9, 26, "Date / Time ........ ", "30-12-2026 / 09:05.33 "},
      {10, 26, "Board .............. ", "The Quiet Harbour "},
      {11, 26, "Caller ............. ", "Mara Quill "},
      {12, 26, "Speed .............. ", "28800 "},
      {13, 26, "Online ............. ", "TRUE "},
      {14, 26, "Status ............. ", "TRUE "},
      {15, 26, "Mail waiting ....... ", "0 "},
      {17, 31, "logon access \u00bb  ", "GO!  \u00ab"},
      {24, 1, "", "-pReSs AnY kEy- "},
  };
  for (const Case& c : cases) {
    std::string at = from(c.row, c.column);
    EXPECT_TRUE(at.starts_with(c.value)) << "row " << c.row << ": " << run.ScreenRow(c.row);
    std::string before = run.ScreenRow(c.row).substr(0, run.ScreenRow(c.row).size() - at.size());
    EXPECT_TRUE(before.ends_with(c.label)) << "row " << c.row << ": " << run.ScreenRow(c.row);
  }
}

}  // namespace
