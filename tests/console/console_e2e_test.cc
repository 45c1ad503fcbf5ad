#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/e2e.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ConsoleDemo, LeavesItsScreenInTheDumpAndItsTextOnStandardError) {
  e2e::RunResult run =
      e2e::RunProgram(CONSOLE_DEMO, {}, {{"VPC_SPEED", "instant"}, {"VPC_KEYS", "2:k"}}, std::chrono::seconds(20));
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.ReadFile("screen.txt"), ReadAll(GOLDEN_DIR "/demo.txt"));
  EXPECT_EQ(run.ReadFile("screen.attr"), ReadAll(GOLDEN_DIR "/demo.attr"));
  EXPECT_TRUE(run.HasFile("screen.png"));
  EXPECT_EQ(run.ScreenRow(25), "press a key: k" + std::string(66, ' '));
  EXPECT_NE(run.stderr_text.find("Console demo"), std::string::npos);
  EXPECT_NE(run.stderr_text.find("line 6\n"), std::string::npos);
}

TEST(ConsoleDemo, BadSettingsStopItBeforeItStarts) {
  const std::pair<const char*, const char*> bad[] = {
      {"VPC_KEYS", "1:NoSuchKey"}, {"VPC_SCREEN", "window"}, {"VPC_SCREEN_DUMP", "/no/such/dir/screen"}};
  for (auto [name, value] : bad) {
    SCOPED_TRACE(name);
    e2e::RunResult run = e2e::RunProgram(CONSOLE_DEMO, {}, {{name, value}}, std::chrono::seconds(20));
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.stderr_text.find(name), std::string::npos);
    EXPECT_FALSE(run.HasFile("screen.txt"));
  }
}

}  // namespace
