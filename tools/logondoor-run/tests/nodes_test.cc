// Node locks as calls that run at once take them: each its own node, the
// lowest free one first, none when all are held, and a node freed by the
// death of the process that held it, however it died.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tools/logondoor-run/nodes.h"
#include "tests/support/own_processes.h"

namespace launcher {
namespace {

std::string ScratchDir() {
  std::string dir = testing::TempDir() + "nodes.XXXXXX";
  EXPECT_NE(mkdtemp(dir.data()), nullptr);
  return dir;
}

int Take(const std::string& dir, int count, std::vector<int>& fds) {
  std::optional<HeldNode> held;
  std::string error;
  EXPECT_TRUE(TakeFreeNode(dir, count, held, error)) << error;
  if (!held) return 0;
  fds.push_back(held->fd);
  return held->node;
}

TEST(NodesTest, EachCallGetsTheLowestFreeNodeUntilAllAreHeld) {
  std::string dir = ScratchDir();
  std::vector<int> fds;
  for (int expected = 1; expected <= 4; ++expected) EXPECT_EQ(Take(dir, 4, fds), expected);
  EXPECT_EQ(Take(dir, 4, fds), 0);
  // Node 2's call ends: the next call gets node 2, the one after none.
  close(fds[1]);
  EXPECT_EQ(Take(dir, 4, fds), 2);
  EXPECT_EQ(Take(dir, 4, fds), 0);
  for (size_t i = 0; i < fds.size(); ++i)
    if (i != 1) close(fds[i]);
  std::filesystem::remove_all(dir);
}

// A call killed outright (SIGKILL: no handler runs) leaves its lock file,
// and its node is free all the same.
TEST(NodesTest, AKilledCallFreesItsNode) {
  std::string dir = ScratchDir();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    std::optional<HeldNode> held;
    std::string error;
    TakeFreeNode(dir, 2, held, error);
    char node = held ? static_cast<char>('0' + held->node) : '0';
    if (write(ready[1], &node, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char node = 0;
  ASSERT_EQ(read(ready[0], &node, 1), 1);
  EXPECT_EQ(node, '1');
  std::vector<int> fds;
  EXPECT_EQ(Take(dir, 2, fds), 2);
  EXPECT_EQ(Take(dir, 2, fds), 0);
  e2e::SignalOwn(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(Take(dir, 2, fds), 1);
  for (int fd : fds) close(fd);
  close(ready[0]);
  close(ready[1]);
  std::filesystem::remove_all(dir);
}

TEST(NodesTest, TheRunDirectoryIsThisUsersAlone) {
  std::string scratch = ScratchDir();
  std::string error;
  // Made when missing, and then fit for use again.
  EXPECT_TRUE(PrepareRunDirectory(scratch + "/run", error)) << error;
  struct stat s;
  ASSERT_EQ(stat((scratch + "/run").c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0700u);
  EXPECT_TRUE(PrepareRunDirectory(scratch + "/run", error)) << error;
  // A link to it serves (systemd may give one), but not a directory others
  // may write in, nor a link to one, nor a file.
  symlink((scratch + "/run").c_str(), (scratch + "/link").c_str());
  EXPECT_TRUE(PrepareRunDirectory(scratch + "/link", error)) << error;
  mkdir((scratch + "/shared").c_str(), 0777);
  chmod((scratch + "/shared").c_str(), 0777);
  symlink((scratch + "/shared").c_str(), (scratch + "/link-to-shared").c_str());
  FILE* f = fopen((scratch + "/file").c_str(), "w");
  fclose(f);
  for (const char* name : {"/shared", "/link-to-shared", "/file"}) {
    error.clear();
    EXPECT_FALSE(PrepareRunDirectory(scratch + name, error)) << name;
    EXPECT_NE(error.find(scratch + name), std::string::npos) << error;
  }
  std::filesystem::remove_all(scratch);
}

TEST(NodesTest, TheRunDirectoryIsTheServicesOwnWhenItHasOne) {
  struct Case {
    const char* given;
    const char* runtime_directory;
    const char* xdg_runtime_dir;
    std::string expected;
  } cases[] = {
      {"/srv/run", "/run/logondoor", "/run/user/7", "/srv/run"},
      {"", "/run/logondoor:/run/other", "/run/user/7", "/run/logondoor"},
      {"", nullptr, "/run/user/7", "/run/user/7/logondoor"},
      {"", nullptr, nullptr, "/tmp/logondoor-" + std::to_string(geteuid())},
  };
  for (const Case& c : cases) {
    for (auto [name, value] : {std::pair{"RUNTIME_DIRECTORY", c.runtime_directory}, {"XDG_RUNTIME_DIR", c.xdg_runtime_dir}}) {
      if (value) setenv(name, value, 1);
      else unsetenv(name);
    }
    EXPECT_EQ(RunDirectory(c.given), c.expected) << c.given;
  }
  unsetenv("RUNTIME_DIRECTORY");
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace launcher
