#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/e2e.h"
#include "tests/support/own_processes.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using e2e::ReadUntil;

TEST(ConsoleDemo, LeavesItsScreenInTheDumpAndItsTextOnStandardError) {
  e2e::RunResult run =
      e2e::RunProgram(CONSOLE_DEMO, {}, {{"VPC_SPEED", "instant"}, {"VPC_KEYS", "2:k"}}, std::chrono::seconds(20));
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.ReadFile("screen.txt"), ReadAll(GOLDEN_DIR "/demo.txt"));
  EXPECT_EQ(run.ReadFile("screen.attr"), ReadAll(GOLDEN_DIR "/demo.attr"));
  EXPECT_TRUE(run.HasFile("screen.png"));
  EXPECT_EQ(run.ScreenRow(25), "press a key: k bye" + std::string(62, ' '));
  EXPECT_NE(run.stderr_text.find("Console demo"), std::string::npos);
  EXPECT_NE(run.stderr_text.find("line 6\n"), std::string::npos);
  EXPECT_NE(run.stderr_text.find(" bye"), std::string::npos);
}

// The demo on a terminal that hangs up while it waits for its key: no call
// is on a line, so the hang-up is a break. It stops through its exit chain
// (only what it writes after the hang-up, its exit handler's word, reaches
// standard error, a line the program's end ends), ends with 255, and its dump is the screen it showed.
TEST(ConsoleDemo, AHangUpOfItsTerminalEndsItThroughItsExitChain) {
  std::string drawn;
  e2e::RunResult run = e2e::RunOnTerminal(
      CONSOLE_DEMO, {}, {{"VPC_SCREEN", "tty"}},
      [&](int& master) {
        ReadUntil(master, "press a key: ", drawn);
        close(master);
        master = -1;
      },
      std::chrono::seconds(20));
  ASSERT_FALSE(run.timed_out);
  ASSERT_NE(drawn.find("press a key: "), std::string::npos) << "the screen never reached the terminal";
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(run.stderr_text, " bye\n");
  EXPECT_EQ(run.ScreenRow(25), "press a key:  bye" + std::string(63, ' '));
}

// A SIGHUP sent while the terminal is still there (the BBS's, by hand) is a
// break too, and the terminal gets its modes back at the end.
TEST(ConsoleDemo, AHangUpSignalLeavesTheTerminalAsItWas) {
  std::string drawn;
  // The modes of a new pty, as the program's was before it started: read on
  // the program's own, they may already be the ones it set.
  termios before{}, after{};
  int fresh = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(fresh, 0);
  tcgetattr(fresh, &before);
  close(fresh);
  e2e::RunResult run = e2e::RunOnTerminal(
      CONSOLE_DEMO, {}, {{"VPC_SCREEN", "tty"}},
      [&](int& master) {
        ReadUntil(master, "press a key: ", drawn);
        ASSERT_TRUE(e2e::SignalOwn(tcgetsid(master), SIGHUP));  // the program leads the terminal's session
        ReadUntil(master, "", drawn);
        tcgetattr(master, &after);
      },
      std::chrono::seconds(20));
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(run.stderr_text, "");  // the screen was there to show the handler's word
  EXPECT_EQ(run.ScreenRow(25), "press a key:  bye" + std::string(63, ' '));
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
  EXPECT_EQ(after.c_iflag & (ICRNL | IXON), before.c_iflag & (ICRNL | IXON));
}

// Ctrl-C at the local keyboard is a break: the program stops through its
// exit chain (its handler's word lands on the screen it still shows), ends
// with 255, and leaves its dump; the terminal gets the screen's end and
// nothing is left hanging.
TEST(ConsoleDemo, CtrlCEndsItThroughItsExitChain) {
  std::string drawn;
  e2e::RunResult run = e2e::RunOnTerminal(
      CONSOLE_DEMO, {}, {{"VPC_SCREEN", "tty"}},
      [&](int& master) {
        ReadUntil(master, "press a key: ", drawn);
        ssize_t sent = write(master, "\x03", 1);
        ASSERT_EQ(sent, 1);
        // Closing the master now would hang the terminal up before the
        // break is taken; wait until the program has let go of it.
        ReadUntil(master, "", drawn);
      },
      std::chrono::seconds(20));
  ASSERT_FALSE(run.timed_out);
  ASSERT_NE(drawn.find("press a key: "), std::string::npos) << "the screen never reached the terminal";
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(run.ScreenRow(25), "press a key:  bye" + std::string(63, ' '));
}

// VPC_SCREEN=auto is the controlling terminal unless a caller's line runs
// over it, whatever standard input and output are: a BBS may run the door
// with the caller's socket on them, or a sysop may redirect its output.
TEST(ConsoleDemo, AutoScreenIsTheControllingTerminalUnlessItCarriesTheCaller) {
  struct Case {
    const char* redirect;
    const char* com1;
    bool shown;
  } cases[] = {
      {"", "", true},
      {">/dev/null", "", true},
      // A caller who stays (end of input would be the call's end, and a
      // break for a program that never opened its port).
      {"</dev/zero >/dev/null", "stdio", true},
      {"", "stdio", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.redirect) + " VPC_COM1=" + c.com1);
    std::map<std::string, std::string> env = {{"VPC_SCREEN", "auto"}, {"VPC_SPEED", "instant"}, {"VPC_KEYS", "1:k"}};
    if (*c.com1) env["VPC_COM1"] = c.com1;
    std::string drawn;
    e2e::RunResult run = e2e::RunOnTerminal(
        "/bin/sh", {"-c", std::string("exec \"$0\" ") + c.redirect, CONSOLE_DEMO}, env,
        [&](int& master) { ReadUntil(master, "", drawn); }, std::chrono::seconds(20));
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(drawn.find("press a key: ") != std::string::npos, c.shown) << drawn;
  }
}

TEST(ConsoleDemo, BadSettingsStopItBeforeItStarts) {
  static const std::string long_name = "/tmp/" + std::string(300, 'n');
  const std::pair<const char*, const char*> bad[] = {
      {"VPC_SCREEN_DUMP", long_name.c_str()}, {"VPC_TRACE", "/no/such/dir/trace"},
      {"VPC_KEYS", "1:NoSuchKey"}, {"VPC_SCREEN", "window"}, {"VPC_SCREEN_DUMP", "/no/such/dir/screen"},
      {"VPC_FONT16", "/no/such/font.psf.gz"}, {"VPC_FONT8", "/usr/share/consolefonts/default8x16.psf.gz"},
      // Spaces around a value are refused, before or after alike.
      {"VPC_HEAP", " 5"}, {"VPC_HEAP", "5 "}, {"VPC_SPEED", "instant "}, {"VPC_COM1", "tcp-listen:0,"}};
  for (auto [name, value] : bad) {
    SCOPED_TRACE(name);
    e2e::RunResult run = e2e::RunProgram(CONSOLE_DEMO, {}, {{name, value}}, std::chrono::seconds(20));
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.stderr_text.find(name), std::string::npos);
    EXPECT_FALSE(run.HasFile("screen.txt"));
  }
}

}  // namespace
