// The sample BBS home in examples/bbs: its door files are what doorfile
// makes of their sources, and its Logon.Ans is one the show can use.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "pc/line/tests/peer.h"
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

// The code points of a UTF-8 row, a cell each.
std::u32string Cells(const std::string& row) {
  std::u32string cells;
  for (size_t i = 0; i < row.size();) {
    auto byte = static_cast<unsigned char>(row[i]);
    int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    char32_t c = extra ? byte & (0x3F >> extra) : byte;
    for (int k = 1; k <= extra && i + k < row.size(); ++k) c = c << 6 | (row[i + k] & 0x3F);
    cells.push_back(c);
    i += 1 + extra;
  }
  return cells;
}

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Today's most common caller: the plain telnet client in a UTF-8 terminal
// (a tmux pane), calling node 2 of the sample home on a line with
// charset=auto. Every frame and block glyph of the logon screen shows as
// itself, where the local screen has it.
TEST(ExamplesTest, PlainTelnetInAUtf8TerminalSeesTheLogonScreenAsItIs) {
  if (std::system("command -v tmux >/dev/null 2>&1 && command -v telnet >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tmux or telnet is not installed";
  std::string dir = e2e::MakeWorkDir();
  for (const char* name : {"Logon.Ans", "CONFER.CFG", "BBS.DAT", "CRVDOOR.DA2", "CORVANE.CF2"})
    e2e::WriteFile(dir, name, ReadExample(name));
  const std::string port = std::to_string(pc::test::FreePort());
  e2e::RunResult run;
  std::thread door([&] {
    run = e2e::RunProgram(LOGONDOOR_PATH, {"-N2"},
                          {{"VPC_DRIVE_C", dir}, {"CORVANE", "C:\\"}, {"VPC_CLOCK", "2026-12-30T09:05:33"},
                           {"VPC_COM1", "telnet-listen:" + port + ",wait=30,charset=auto"}},
                          std::chrono::seconds(60), dir);
  });
  // A server of the test's own, in a UTF-8 locale; the client dials until
  // the door listens. Named for the work directory, not the pid: tests run
  // in PID namespaces of their own, where every test has the same few pids,
  // and tmux's sockets are in one /tmp for all of them.
  const std::string tmux = "LC_ALL=C.UTF-8 tmux -u -f /dev/null -L vpc-telnet-" +
                           std::filesystem::path(dir).filename().string();
  std::system((tmux + " new-session -d -x 80 -y 25 'for i in $(seq 100); do telnet 127.0.0.1 " + port +
               " && break; sleep 0.1; done; sleep 60'")
                  .c_str());
  std::string pane;
  for (int i = 0; i < 200 && pane.find("-pReSs AnY kEy-") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pane = Shell(tmux + " capture-pane -p");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  pane = Shell(tmux + " capture-pane -p");
  std::system((tmux + " send-keys x").c_str());
  door.join();
  std::system((tmux + " kill-server 2>/dev/null").c_str());
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  std::vector<std::string> rows = e2e::Lines(pane);
  int glyphs = 0;
  for (size_t y = 1; y <= 25; ++y) {
    std::u32string local = Cells(run.ScreenRow(y));
    std::u32string seen = Cells(y <= rows.size() ? rows[y - 1] : "");
    for (size_t x = 0; x < local.size(); ++x) {
      if (local[x] != U'\u2550' && local[x] != U'\u2580') continue;
      ++glyphs;
      EXPECT_TRUE(x < seen.size() && seen[x] == local[x])
          << "row " << y << " column " << x + 1 << "\nlocal: " << run.ScreenRow(y)
          << "\npane:  " << (y <= rows.size() ? rows[y - 1] : "");
    }
  }
  EXPECT_GT(glyphs, 100) << pane;
}

}  // namespace
