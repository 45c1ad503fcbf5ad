// ansiview end to end: the built program shows the art in data/ with no
// renderer and dumps the screen, which must match what a person checked once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kData = TERMINAL_TEST_DATA;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Outcome {
  int status;
  std::string err;
};

class AnsiviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ansiview-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs ansiview with `args`, no renderer, the dump at dir_/out, standard
  // input from `stdin_path` (or /dev/null).
  Outcome Ansiview(std::vector<std::string> args, const fs::path& stdin_path = "/dev/null") {
    const fs::path err_path = dir_ / "stderr";
    pid_t pid = fork();
    if (pid == 0) {
      setenv("VPC_SCREEN", "none", 1);
      setenv("VPC_SPEED", "instant", 1);
      setenv("VPC_SCREEN_DUMP", (dir_ / "out").c_str(), 1);
      unsetenv("VPC_KEYS");
      int in = open(stdin_path.c_str(), O_RDONLY);
      int out = open("/dev/null", O_WRONLY);
      int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(ANSIVIEW_PATH));
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(ANSIVIEW_PATH, argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(err_path)};
  }

  void ExpectGolden(const std::string& art) {
    EXPECT_EQ(ReadFile(dir_ / "out.txt"), ReadFile(kData / "golden" / (art + ".txt")));
    EXPECT_EQ(ReadFile(dir_ / "out.attr"), ReadFile(kData / "golden" / (art + ".attr")));
    EXPECT_EQ(ReadFile(dir_ / "out.png").substr(0, 4), "\x89PNG");
  }

  fs::path dir_;
};

const char* const kArt[] = {"welcome", "shades", "moves"};

TEST_F(AnsiviewTest, GoldenScreens) {
  for (const char* art : kArt) {
    SCOPED_TRACE(art);
    const std::string file = (kData / (std::string(art) + ".ans")).string();
    ASSERT_EQ(Ansiview({"--no-wait", file}).status, 0);
    ExpectGolden(art);
    // Byte by byte and in odd pieces the emulator's state carries over.
    for (const char* chunk : {"1", "7"}) {
      ASSERT_EQ(Ansiview({"--chunk", chunk, "--no-wait", file}).status, 0);
      ExpectGolden(art);
    }
    ASSERT_EQ(Ansiview({"--no-wait", "-"}, file).status, 0);
    ExpectGolden(art);
  }
}

TEST_F(AnsiviewTest, MissingFileShowsNothing) {
  const std::string good = (kData / "welcome.ans").string();
  const std::string missing = (dir_ / "nosuch.ans").string();
  Outcome run = Ansiview({"--no-wait", good, missing});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "ansiview: " + missing + ": No such file or directory\n");
  EXPECT_FALSE(fs::exists(dir_ / "out.txt"));

  run = Ansiview({"--no-wait", dir_.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "ansiview: " + dir_.string() + ": Is a directory\n");
}

TEST_F(AnsiviewTest, BadUsage) {
  const std::string good = (kData / "welcome.ans").string();
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--no-wait"}, {"--chunk", "0", good}, {"--chunk", "256", good},
      {"--chunk", good}, {"--chunk=x", good}, {"--bogus", good},
  };
  for (const auto& args : cases) {
    Outcome run = Ansiview(args);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(run.err, "usage: ansiview [--chunk N] [--no-wait] FILE...\n");
  }
  EXPECT_FALSE(fs::exists(dir_ / "out.txt"));
}

}  // namespace
