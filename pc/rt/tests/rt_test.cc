#include "pc/rt/rt.h"

#include "pc/clock/clock.h"
#include "pc/rt/signals.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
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

// The kit's lost-carrier path: a handler that meets a run-time error's
// report chooses to stop with its own level instead; that stop has no
// error address, so no run-time error line follows.
void HaltingHandler() {
  ExitProc = saved_second;
  Say("handler halts;");
  Halt(99);
}

TEST(ExitChainDeathTest, HaltInAHandlerClearsTheErrorAddress) {
  EXPECT_EXIT(
      {
        Install();
        ExitProc = HaltingHandler;
        RunError(200);
      },
      testing::ExitedWithCode(99), "^handler halts;first;$");
}

// A handler that does not put its predecessor back ends the chain there.
TEST(ExitChainDeathTest, AHandlerThatKeepsNothingEndsTheChain) {
  EXPECT_EXIT(
      {
        Install();
        ExitProc = [] { Say("forgetful;"); };
        Halt(4);
      },
      testing::ExitedWithCode(4), "^forgetful;$");
}

// An integer division by zero in the programs' code is run-time error 200,
// reported through the exit chain like any other; the process survives the
// signal.
__attribute__((no_sanitize("undefined"), noinline)) int Divide(int a, int b) {
  volatile int x = a, y = b;
  return x / y;
}

TEST(ExitChainDeathTest, DivisionByZeroIsRunTimeError200) {
  EXPECT_EXIT(
      {
        SignalsStartup();
        Install();
        ExitProc = ReportingHandler;
        Say(std::to_string(Divide(1, 0)));
      },
      testing::ExitedWithCode(200),
      "^code 200 with address;first;Runtime error 200 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$");
}

// The error address names the place in the program, not where the host
// happened to load it this time: two runs of the same build agree.
std::string RunChild(const char* what) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    execl(RUN_ERROR_CHILD, RUN_ERROR_CHILD, what, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return text + " status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

TEST(ErrorAddress, TheSamePlaceGivesTheSameAddressInEveryRun) {
  for (const char* what : {"run-error", "divide"}) {
    std::string first = RunChild(what);
    EXPECT_THAT(first, testing::MatchesRegex("Runtime error 20[04] at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n status 20[04]"));
    for (int run = 0; run < 3; ++run) EXPECT_EQ(RunChild(what), first) << what;
  }
  EXPECT_NE(RunChild("run-error").substr(21, 9), RunChild("other-place").substr(21, 9));
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LEAKS_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LEAKS_CHECKED 1
#endif

// The programs end through _exit; a sanitizer build must still see a leak.
TEST(ErrorAddress, ASanitizerBuildChecksForLeaksAtTheEnd) {
#ifdef LEAKS_CHECKED
  std::string run = RunChild("leak");
  EXPECT_THAT(run, testing::HasSubstr("ERROR: LeakSanitizer: detected memory leaks"));
  EXPECT_THAT(run, testing::EndsWith("status 1"));
#else
  GTEST_SKIP() << "not a sanitizer build";
#endif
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

  // Answer 2 asks again: a policy that makes room gets its block.
  static void* hog;
  hog = GetMem(900);
  HeapError = [](std::size_t) {
    FreeMem(hog, 900);
    hog = nullptr;
    return 2;
  };
  void* retried = GetMem(500);
  EXPECT_NE(retried, nullptr);
  EXPECT_EQ(hog, nullptr);
  FreeMem(retried, 500);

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
