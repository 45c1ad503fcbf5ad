#include "pc/rt/rt.h"

#include "pc/clock/clock.h"
#include "pc/rt/signals.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace pc {
namespace {

// The exit chain runs in a child process: each handler writes its name to
// standard error, which the death test then matches.
void Say(std::string_view text) {
  ssize_t ignored = ::write(2, text.data(), text.size());
  (void)ignored;
}

ExitProcedure saved_first, saved_second, saved_third;

void FirstHandler() {
  ExitProc = saved_first;
  Say("first;");
}
void SecondHandler() {
  ExitProc = saved_second;
  Say("second;");
}
void StoppingHandler() {
  ExitProc = saved_third;
  Say("third stops;");
  Halt(7);  // a stop inside a handler: what is left of the chain still runs
}
void ReportingHandler() {
  ExitProc = saved_second;
  Say("code " + std::to_string(ExitCode()) + (ErrorAddrSet() ? " with address;" : " no address;"));
  if (std::getenv("CLEAR_ERROR") != nullptr) {
    ClearErrorAddr();
    SetExitCode(0);
  }
}

void Install() {
  RtStartup();
  SetRunTimeOutput(Say);
  saved_first = ExitProc;
  ExitProc = FirstHandler;
  saved_second = ExitProc;
  ExitProc = SecondHandler;
}

TEST(ExitChainDeathTest, HandlersRunNewestFirstThenTheProcessEnds) {
  EXPECT_EXIT(
      {
        Install();
        saved_third = ExitProc;
        ExitProc = StoppingHandler;
        Halt(3);
      },
      testing::ExitedWithCode(7), "^third stops;second;first;$");
  EXPECT_EXIT(
      {
        Install();
        Halt(0x1203);  // the process ends with the exit code's low byte
      },
      testing::ExitedWithCode(3), "^second;first;$");
}

TEST(ExitChainDeathTest, RunErrorLeavesAnAddressThatAHandlerMayClear) {
  EXPECT_EXIT(
      {
        Install();
        ExitProc = ReportingHandler;
        RunError(100);
      },
      testing::ExitedWithCode(100),
      "^code 100 with address;first;Runtime error 100 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$");
  EXPECT_EXIT(
      {
        setenv("CLEAR_ERROR", "1", 1);
        Install();
        ExitProc = ReportingHandler;
        RunError(2);
      },
      testing::ExitedWithCode(0), "^code 2 with address;first;$");
  EXPECT_EXIT(
      {
        Install();
        ExitProc = ReportingHandler;
        Halt(99);
      },
      testing::ExitedWithCode(99), "^code 99 no address;first;$");
}

TEST(ExitChainDeathTest, PcEndWorkRunsAfterTheChain) {
  EXPECT_EXIT(
      {
        Install();
        AtPcEnd([] { Say("dump;"); });
        AtPcEnd([] { Say("drain;"); });
        Halt(0);
      },
      testing::ExitedWithCode(0), "^second;first;drain;dump;$");
}

TEST(Heap, FailurePolicyDecidesBetweenNullAndRunError) {
  setenv("VPC_HEAP", "1000", 1);
  RtStartup();
  unsetenv("VPC_HEAP");
  HeapError = [](std::size_t) { return 1; };
  void* a = GetMem(600);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetMem(600), nullptr);   // over the cap: a null block
  void* empty = GetMem(0);           // zero bytes are served
  EXPECT_NE(empty, nullptr);
  FreeMem(a, 600);
  void* b = GetMem(1000);
  EXPECT_NE(b, nullptr);
  FreeMem(b, 1000);
  FreeMem(empty, 0);
  EXPECT_EQ(HeapInUse(), 0u);

  EXPECT_EXIT(
      {
        setenv("VPC_HEAP", "10", 1);
        RtStartup();
        SetRunTimeOutput(Say);
        GetMem(11);  // no policy: heap overflow
      },
      testing::ExitedWithCode(203), "Runtime error 203 at");
}

TEST(IoResult, ReadingClearsIt) {
  RtStartup();
  SetIoResult(5);
  EXPECT_EQ(IoResult(), 5);
  EXPECT_EQ(IoResult(), 0);
  EXPECT_EQ(FileMode, 2);
}

}  // namespace
}  // namespace pc

namespace pc {
namespace {

// A break from the host (SIGTERM, SIGINT, SIGQUIT) stops the program at its
// next contact through the exit chain, as Ctrl-Break did.
ExitProcedure saved_before_break;
void BreakHandler() {
  ExitProc = saved_before_break;
  Say("chain ran;");
  if (std::getenv("SLOW_HANDLER") != nullptr) {
    kill(getpid(), SIGTERM);  // a second break while the program ends
    WaitMs(10000);
  }
}

void StartWithBreakHandler() {
  SignalsStartup();
  ClockStartup();
  RtStartup();
  SetRunTimeOutput(Say);
  AtEmergencyEnd([] { Say("emergency;"); });
  saved_before_break = ExitProc;
  ExitProc = BreakHandler;
}

TEST(BreakDeathTest, ABreakEndsTheProgramThroughItsExitChain) {
  EXPECT_EXIT(
      {
        StartWithBreakHandler();
        kill(getpid(), SIGTERM);
        WaitMs(10000);  // woken at once: the break ends the wait
        Say("not reached;");
      },
      testing::ExitedWithCode(kBreakExitCode), "^chain ran;$");
}

TEST(BreakDeathTest, ASecondBreakWhileEndingEndsAtOnce) {
  EXPECT_EXIT(
      {
        setenv("SLOW_HANDLER", "1", 1);
        StartWithBreakHandler();
        kill(getpid(), SIGINT);
        WaitMs(10000);
      },
      testing::ExitedWithCode(128 + SIGTERM), "^chain ran;emergency;$");
}

}  // namespace
}  // namespace pc
