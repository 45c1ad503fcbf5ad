// ansiview end to end: the built program shows the art in data/ with no
// renderer and dumps the screen, which must match what a person checked once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

namespace fs = std::filesystem;

const fs::path kData = TERMINAL_TEST_DATA;
constexpr const char* kUsage = "usage: ansiview [--chunk N] [--no-wait] FILE...\n";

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

Shown Ansiview(const std::vector<std::string>& args, const std::string& stdin_text = {}) {
  e2e::RunResult run = e2e::RunProgram(ANSIVIEW_PATH, args, {{"VPC_SPEED", "instant"}},
                                       std::chrono::seconds(20), {}, stdin_text);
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
    ExpectGolden(Ansiview({"--no-wait", file}), art);
    // Byte by byte and in odd pieces the emulator's state carries over.
    ExpectGolden(Ansiview({"--chunk", "1", "--no-wait", file}), art);
    ExpectGolden(Ansiview({"--chunk=7", "--no-wait", file}), art);
    ExpectGolden(Ansiview({"--no-wait", "-"}, ReadFile(file)), art);
  }
}

TEST(AnsiviewTest, FilesFollowEachOtherOnOneScreen) {
  // moves.ans starts by clearing the screen, so showing welcome.ans first
  // leaves what moves.ans alone leaves.
  ExpectGolden(Ansiview({"--no-wait", (kData / "welcome.ans").string(), (kData / "moves.ans").string()}),
               "moves");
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
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--no-wait"}, {"--chunk", "0", good}, {"--chunk", "256", good},
      {"--chunk", good}, {"--chunk=x", good}, {"--bogus", good},
  };
  for (const auto& args : cases) {
    Shown run = Ansiview(args);
    EXPECT_EQ(run.exit_code, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(run.err, kUsage) << ::testing::PrintToString(args);
    EXPECT_FALSE(run.dumped);
  }
}

}  // namespace
