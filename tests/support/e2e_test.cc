#include "tests/support/e2e.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>

#include "tests/support/own_processes.h"

namespace {

namespace fs = std::filesystem;

// What a test process leaves under $TMPDIR once it has ended, with and
// without VPC_E2E_KEEP. The process is a forked child that starts with no
// directories made, so only its own are at stake.
TEST(WorkDirDeathTest, RemovedWhenTheTestProcessEndsUnlessKept) {
  GTEST_FLAG_SET(death_test_style, "fast");
  char pattern[] = "/tmp/e2e_support_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path parent = pattern;
  setenv("TMPDIR", parent.c_str(), 1);
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "removed");
    if (keep) setenv("VPC_E2E_KEEP", "1", 1);
    EXPECT_EXIT(
        {
          e2e::WriteFile(e2e::MakeWorkDir(), "left.txt", "x");
          // RunProgram makes its own when it is given none.
          std::exit(e2e::RunProgram("/bin/true", {}, {}).exit_code);
        },
        testing::ExitedWithCode(0), "");
    auto left = std::distance(fs::directory_iterator(parent), fs::directory_iterator());
    EXPECT_EQ(left, keep ? 2 : 0);
    unsetenv("VPC_E2E_KEEP");
  }
  unsetenv("TMPDIR");
  fs::remove_all(parent);
}

// A child that waits to be killed, in a group of its own when asked; its
// own child too when asked (the grandchild's pid comes back on a pipe).
struct Sleeper {
  pid_t pid = -1;
  pid_t grandchild = -1;
  Sleeper(bool own_group, bool with_child = false) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      if (own_group) setpgid(0, 0);
      pid_t inner = with_child ? fork() : 0;
      if (with_child && inner == 0) {
        pause();
        _exit(0);
      }
      (void)!write(pipe_fds[1], &inner, sizeof inner);
      pause();
      _exit(0);
    }
    if (own_group) setpgid(pid, pid);
    close(pipe_fds[1]);
    pid_t inner = 0;
    if (read(pipe_fds[0], &inner, sizeof inner) == sizeof inner && inner > 0) grandchild = inner;
    close(pipe_fds[0]);
  }
  // How the child ended: the signal that ended it, or 0 when it is alive.
  int Ended() const {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return 0;
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }
  ~Sleeper() {
    if (grandchild > 0) e2e::SignalOwn(grandchild, SIGKILL);
    if (e2e::SignalOwn(pid, SIGKILL)) waitpid(pid, nullptr, 0);
  }
};

// Signal 0 where the helper must refuse: a broken helper then still sends
// nothing that harms, but answers true.
TEST(OwnProcesses, OnlyAProcessTheTestStartedIsSignalled) {
  EXPECT_FALSE(e2e::SignalOwn(-1, 0));
  EXPECT_FALSE(e2e::SignalOwn(0, 0));
  EXPECT_FALSE(e2e::SignalOwn(getpid(), 0));
  EXPECT_FALSE(e2e::SignalOwn(getppid(), 0)) << "the process that runs the tests";
  EXPECT_FALSE(e2e::SignalOwn(1, 0));
  EXPECT_FALSE(e2e::SignalOwnGroup(-1, 0));
  EXPECT_FALSE(e2e::SignalOwnGroup(0, 0));
  EXPECT_FALSE(e2e::SignalOwnGroup(getpgrp(), 0)) << "the tests' own group";

  {
    Sleeper reaped(true);
    ASSERT_TRUE(e2e::SignalOwn(reaped.pid, SIGKILL));
    waitpid(reaped.pid, nullptr, 0);
    EXPECT_FALSE(e2e::SignalOwn(reaped.pid, 0)) << "a child already reaped";
    EXPECT_FALSE(e2e::SignalOwnGroup(reaped.pid, 0)) << "the group of a child already reaped";
    reaped.pid = -1;
  }
  {
    Sleeper child(false);
    EXPECT_FALSE(e2e::SignalOwnGroup(child.pid, 0)) << "a child in the tests' own group leads none";
    EXPECT_TRUE(e2e::SignalOwn(child.pid, SIGTERM));
    while (child.Ended() == 0) usleep(1000);
  }
}

TEST(OwnProcesses, ChildrenTheirChildrenAndGroupsTheTestMadeAreSignalled) {
  {
    Sleeper child(false, true);
    ASSERT_GT(child.grandchild, 0);
    EXPECT_TRUE(e2e::SignalOwn(child.grandchild, SIGKILL)) << "a child's child";
    EXPECT_TRUE(e2e::SignalOwn(child.pid, SIGTERM));
    int ended = 0;
    while ((ended = child.Ended()) == 0) usleep(1000);
    EXPECT_EQ(ended, SIGTERM);
    child.pid = -1;
  }
  {
    Sleeper leader(true, true);
    ASSERT_GT(leader.grandchild, 0);
    EXPECT_TRUE(e2e::SignalOwnGroup(leader.pid, SIGTERM));
    int ended = 0;
    while ((ended = leader.Ended()) == 0) usleep(1000);
    EXPECT_EQ(ended, SIGTERM);
    leader.pid = -1;
    leader.grandchild = -1;  // in the group too, and gone with it to a reaper
  }
}

}  // namespace
