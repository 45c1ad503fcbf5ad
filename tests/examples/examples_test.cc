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

}  // namespace
