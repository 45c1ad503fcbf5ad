// ansiview end to end: the built program shows the art in data/ with no
// renderer and dumps the screen, which must match what a person checked once.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

namespace fs = std::filesystem;

const fs::path kData = TERMINAL_TEST_DATA;
constexpr const char* kUsage = "usage: ansiview [--raw] [--chunk N] [--config FILE] [--no-wait] FILE...\n";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a run of ansiview left; its working directory is gone.
struct Shown {
  int exit_code;
  std::string err;
  bool dumped;
  std::string txt, attr, png;
};

Shown Ansiview(const std::vector<std::string>& args, const std::string& stdin_text = {},
               std::map<std::string, std::string> env = {}) {
  env.emplace("VPC_SPEED", "instant");
  e2e::RunResult run = e2e::RunProgram(ANSIVIEW_PATH, args, env, std::chrono::seconds(20), {}, stdin_text);
  Shown shown{run.exit_code, run.stderr_text, run.HasFile("screen.txt"), run.ReadFile("screen.txt"),
              run.ReadFile("screen.attr"), run.ReadFile("screen.png")};
  fs::remove_all(run.dir);
  return shown;
}

void ExpectGolden(const Shown& run, const std::string& art) {
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.txt, ReadFile(kData / "golden" / (art + ".txt")));
  EXPECT_EQ(run.attr, ReadFile(kData / "golden" / (art + ".attr")));
  EXPECT_EQ(run.png.substr(0, 4), "\x89PNG");
}

TEST(AnsiviewTest, GoldenScreens) {
  for (const char* art : {"welcome", "shades", "moves"}) {
    SCOPED_TRACE(art);
    const std::string file = (kData / (std::string(art) + ".ans")).string();
    ExpectGolden(Ansiview({"--raw", "--no-wait", file}), art);
    // Byte by byte and in odd pieces the emulator's state carries over.
    ExpectGolden(Ansiview({"--raw", "--chunk", "1", "--no-wait", file}), art);
    ExpectGolden(Ansiview({"--raw", "--chunk=7", "--no-wait", file}), art);
    ExpectGolden(Ansiview({"--raw", "--no-wait", "-"}, ReadFile(file)), art);
  }
}

TEST(AnsiviewTest, FilesFollowEachOtherOnOneScreen) {
  // moves.ans starts by clearing the screen, so showing welcome.ans first
  // leaves what moves.ans alone leaves.
  ExpectGolden(Ansiview({"--raw", "--no-wait", (kData / "welcome.ans").string(), (kData / "moves.ans").string()}),
               "moves");
}

// What the door shows of a screen file: lines up to CR, 255 characters at
// most, nothing after the Ctrl-Z (where a SAUCE record and its stray bytes
// live). --raw shows every byte.
TEST(AnsiviewTest, ShowsAFileAsTheDoorReadsIt) {
  const std::string dir = e2e::MakeWorkDir();
  const std::string art = std::string("\x1b[2Jtop\r\n") + std::string(254, '-') + "cut\r\nnext\r\n\x1a" +
                          "SAUCE00 Title\a\a";
  e2e::WriteFile(dir, "menu.ans", art);
  Shown run = Ansiview({"--no-wait", dir + "/menu.ans"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::string> rows = e2e::Lines(run.txt);
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[0].substr(0, 4), "top ");
  EXPECT_EQ(rows[1] + rows[2] + rows[3] + rows[4].substr(0, 16), std::string(254, '-') + "c ");
  EXPECT_EQ(rows[5].substr(0, 5), "next ");
  EXPECT_EQ(run.txt.find("SAUCE"), std::string::npos);

  run = Ansiview({"--raw", "--no-wait", dir + "/menu.ans"});
  EXPECT_NE(run.txt.find("SAUCE00 Title"), std::string::npos);
  fs::remove_all(dir);
}

// The door's pipe-code and @X-code passes run on each line, with ANSI on
// and the kit's default user colours or those of a configuration given;
// macros need a call and stay as written. --raw shows every byte.
TEST(AnsiviewTest, RunsTheDoorsColourCodePasses) {
  const std::string dir = e2e::MakeWorkDir();
  e2e::WriteFile(dir, "codes.ans", "|15A@X1FB|51C@BOARDNAME@|9x|\r\n");
  std::string config(15211, '\0');
  config.replace(1920, 8, std::string("\x07\x1b[0;31m", 8));  // UserColor1: red
  e2e::WriteFile(dir, "CORVANE.CF1", config);
  struct Case {
    std::vector<std::string> args;
    std::string row, attr;
  } cases[] = {
      {{}, "ABC@BOARDNAME@|9x|", "0f1f07070707070707070707070707070707"},
      {{"--config", dir + "/CORVANE.CF1"}, "ABC@BOARDNAME@|9x|", "0f1f04040404040404040404040404040404"},
      {{"--raw"}, "|15A@X1FB|51C@BOARDNAME@|9x|", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "default" : c.args[0]);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--no-wait", dir + "/codes.ans"});
    Shown run = Ansiview(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> rows = e2e::Lines(run.txt), attrs = e2e::Lines(run.attr);
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[0].substr(0, c.row.size() + 1), c.row + " ");
    EXPECT_EQ(attrs[0].substr(0, c.attr.size()), c.attr);
  }
  Shown bad = Ansiview({"--config", dir + "/codes.ans", "--no-wait", dir + "/codes.ans"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "ansiview: " + dir + "/codes.ans: not a node configuration (30 bytes; one is 15211)\n");
  EXPECT_FALSE(bad.dumped);
  fs::remove_all(dir);
}

TEST(AnsiviewTest, SaysWhenLinesEndInLfAlone) {
  const std::string dir = e2e::MakeWorkDir();
  e2e::WriteFile(dir, "unix.ans", "one\ntwo\n");
  e2e::WriteFile(dir, "dos.ans", "one\r\ntwo\r\n");
  Shown run = Ansiview({"--no-wait", dir + "/dos.ans", dir + "/unix.ans"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, dir + "/unix.ans: lines end in LF alone; the door shows them as one line of 255 characters\n");
  fs::remove_all(dir);
}

TEST(AnsiviewTest, AFifoWithoutAWriterIsReportedNotWaitedOn) {
  const std::string dir = e2e::MakeWorkDir();
  const std::string fifo = dir + "/pipe.ans";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Shown run = Ansiview({"--no-wait", fifo});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "ansiview: " + fifo + ": a FIFO that nothing wrote to; nothing shown\n");
  fs::remove_all(dir);
}

// A key shows the next file; a key after the last one ends.
TEST(AnsiviewTest, SeveralFilesOneKeyEach) {
  const std::string dir = e2e::MakeWorkDir();
  e2e::WriteFile(dir, "a.ans", "\x1b[2Jfirst\r\n");
  e2e::WriteFile(dir, "b.ans", "\x1b[2JSECOND\r\n");
  std::string drawn;
  e2e::RunResult run = e2e::RunOnTerminal(
      ANSIVIEW_PATH, {dir + "/a.ans", dir + "/b.ans"}, {{"VPC_SCREEN", "tty"}},
      [&](int& master) {
        e2e::ReadUntil(master, "first", drawn);
        EXPECT_EQ(drawn.find("SECOND"), std::string::npos);
        ASSERT_EQ(write(master, "x", 1), 1);
        e2e::ReadUntil(master, "SECOND", drawn);
        ASSERT_EQ(write(master, "x", 1), 1);
        e2e::ReadUntil(master, "", drawn);
      },
      std::chrono::seconds(20));
  EXPECT_FALSE(run.timed_out) << drawn << run.stderr_text;
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.ScreenRow(1).substr(0, 7), "SECOND ");
  fs::remove_all(dir);
}

TEST(AnsiviewTest, HelpAndNothingToShowOn) {
  e2e::RunResult help = e2e::RunProgram(ANSIVIEW_PATH, {"--help"}, {});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.stdout_text.substr(0, std::string(kUsage).size()), kUsage);
  EXPECT_NE(help.stdout_text.find("--raw"), std::string::npos);
  EXPECT_NE(help.stdout_text.find("a key shows the next"), std::string::npos);
  EXPECT_NE(help.stdout_text.find("VPC_SCREEN=none VPC_SCREEN_DUMP=out"), std::string::npos);

  Shown run = Ansiview({"--no-wait", (kData / "welcome.ans").string()}, {}, {{"VPC_SCREEN_DUMP", ""}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "ansiview: there is no terminal to show on and no VPC_SCREEN_DUMP to write; nothing can be shown\n");
}

// A bad setting is the first thing said, before any file is looked at.
TEST(AnsiviewTest, SettingsAreCheckedFirst) {
  Shown run = Ansiview({"/no/such/file.ans"}, {}, {{"VPC_SCREEN", "bogus"}});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "VPC_SCREEN: takes one of auto, tty, none\n");
}

TEST(AnsiviewTest, MissingFileShowsNothing) {
  const std::string good = (kData / "welcome.ans").string();
  const std::string dir = e2e::MakeWorkDir();
  const std::string missing = dir + "/nosuch.ans";
  Shown run = Ansiview({"--no-wait", good, missing});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "ansiview: " + missing + ": No such file or directory\n");
  EXPECT_FALSE(run.dumped);

  run = Ansiview({"--no-wait", dir});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "ansiview: " + dir + ": Is a directory\n");
  EXPECT_FALSE(run.dumped);
  fs::remove_all(dir);
}

TEST(AnsiviewTest, BadUsage) {
  const std::string good = (kData / "welcome.ans").string();
  const std::string chunk = "ansiview: --chunk takes 1 to 255\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "ansiview: no FILE\n"},
      {{"--no-wait"}, "ansiview: no FILE\n"},
      {{"--chunk", "0", good}, chunk},
      {{"--chunk", "256", good}, chunk},
      {{"--chunk", good}, chunk},
      {{"--chunk=x", good}, chunk},
      {{"--config"}, "ansiview: --config takes a file\n"},
      {{"--bogus", good}, "ansiview: unknown option --bogus\n"},
  };
  for (const auto& [args, why] : cases) {
    Shown run = Ansiview(args);
    EXPECT_EQ(run.exit_code, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(run.err, why + kUsage) << ::testing::PrintToString(args);
    EXPECT_FALSE(run.dumped);
  }
}

}  // namespace
