// Host signals and the lines: a hang-up ends the call when there is one,
// and is a break when there is none; a break while a line waits for its
// caller ends the program at once.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "pc/clock/clock.h"
#include "pc/line/line.h"
#include "pc/rt/rt.h"
#include "pc/rt/signals.h"

namespace pc {
namespace {

void StartWith(const std::string& com1) {
  for (int i = 1; i <= 8; ++i) unsetenv(("VPC_COM" + std::to_string(i)).c_str());
  if (!com1.empty()) setenv("VPC_COM1", com1.c_str(), 1);
  SignalsStartup();
  ClockStartup();
  RtStartup();
}

class HangUpDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A program waiting for a key at a terminal that has gone away must not
// wait for ever.
TEST_F(HangUpDeathTest, AHangUpWithoutACallIsABreak) {
  EXPECT_EXIT(
      {
        StartWith("");
        LineStartup();
        kill(getpid(), SIGHUP);
        WaitMs(20000);
        _exit(0);
      },
      ::testing::ExitedWithCode(kBreakExitCode), "");
}

// A call on COM1, on a socket pair: the caller's end, or -1 when the line
// has no carrier.
int CallOnCom1() {
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  StartWith("fd:" + std::to_string(pair[1]));
  LineStartup();
  return LineForCom(1)->Carrier() ? pair[0] : -1;
}

// A call on COM1 whose port the program has opened, ended by SIGHUP: 7
// when the carrier went and the program runs on.
int HangUpDuringACall() {
  if (CallOnCom1() < 0) return 1;
  LineForCom(1)->MarkOpened();
  kill(getpid(), SIGHUP);
  for (int i = 0; i < 200 && LineForCom(1)->Carrier(); ++i) WaitMs(10);
  return LineForCom(1)->Carrier() ? 2 : 7;
}

TEST_F(HangUpDeathTest, AHangUpDuringACallEndsTheCallNotTheProgram) {
  EXPECT_EXIT(_exit(HangUpDuringACall()), ::testing::ExitedWithCode(7), "");
}

// The BBS's SIGHUP often follows the caller's own hang-up, or comes twice;
// the program must still end through its carrier check, not as a break.
TEST_F(HangUpDeathTest, AHangUpAfterTheCallerHasGoneIsNoBreak) {
  for (bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "two hang-ups during the call" : "a hang-up after the caller left");
    EXPECT_EXIT(
        {
          int caller = CallOnCom1();
          if (caller < 0) _exit(1);
          LineForCom(1)->MarkOpened();
          if (!twice) close(caller);
          for (int i = 0; i < 200 && !twice && LineForCom(1)->Carrier(); ++i) WaitMs(10);
          kill(getpid(), SIGHUP);
          if (twice) kill(getpid(), SIGHUP);
          WaitMs(500);
          _exit(LineForCom(1)->Carrier() ? 2 : 7);
        },
        ::testing::ExitedWithCode(7), "");
  }
}

// A program that went on without opening its port (a call made local) is
// not watching the carrier: the call's end, however it comes, is a break.
// A port opened is the program's to watch, even when it was opened just
// after the caller went (a door starting up as its caller hangs up ends as
// a lost call), and a call it never had is nothing to end.
TEST_F(HangUpDeathTest, ACallThatEndsOnAPortNoProgramOpenedIsABreak) {
  struct Case {
    const char* what;
    int open_after_ms;  // -1: never
    bool sighup;        // else the caller closes his end
    int status;
  } cases[] = {
      {"the caller goes", -1, false, kBreakExitCode},
      {"the BBS says so", -1, true, kBreakExitCode},
      {"the caller goes from an opened port", 0, false, 7},
      {"the port is opened just after the caller went", 100, false, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          int caller = CallOnCom1();
          if (caller < 0) _exit(1);
          if (c.open_after_ms == 0) LineForCom(1)->MarkOpened();
          if (c.sighup) {
            kill(getpid(), SIGHUP);
          } else {
            close(caller);
          }
          if (c.open_after_ms > 0) {
            usleep(c.open_after_ms * 1000);
            LineForCom(1)->MarkOpened();
          }
          // Waiting for a key that nobody will press, as a local call does.
          WaitMs(c.open_after_ms >= 0 ? 1500 : 20000);
          _exit(LineForCom(1)->Carrier() ? 2 : 7);
        },
        ::testing::ExitedWithCode(c.status), "");
  }
  EXPECT_EXIT(
      {
        StartWith("tcp-listen:0,wait=0");
        LineStartup();
        if (!LineForCom(1) || LineForCom(1)->Carrier()) _exit(1);
        WaitMs(500);
        _exit(7);
      },
      ::testing::ExitedWithCode(7), "")
      << "a listener nobody called";
}

// A program that still runs after a hang-up ended its call (its port's
// carrier loss never reached it) gets a break: a node is not held for ever.
TEST_F(HangUpDeathTest, AProgramStillRunningAfterAHangUpGetsABreak) {
  EXPECT_EXIT(
      {
        if (int ended = HangUpDuringACall(); ended != 7) _exit(ended);
        WaitMs(60000);
        _exit(7);
      },
      ::testing::ExitedWithCode(kBreakExitCode), "");
}

TEST_F(HangUpDeathTest, ABreakWhileALineWaitsForItsCallerEndsAtOnce) {
  for (const char* line : {"tcp-listen:0,wait=20", "pty,wait=20"}) {
    SCOPED_TRACE(line);
    EXPECT_EXIT(
        {
          StartWith(line);
          std::thread([] {
            usleep(200000);
            kill(getpid(), SIGTERM);
          }).detach();
          LineStartup();
          _exit(0);
        },
        ::testing::ExitedWithCode(kBreakExitCode), "");
  }
}

}  // namespace
}  // namespace pc
