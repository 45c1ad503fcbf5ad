// Node locks as calls that run at once take them: each its own node, the
// lowest free one first, none when all are held, no more than its share for
// one address, and a node freed by the death of the process that held it,
// however it died.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

std::optional<CallerAddress> From(const std::string& key) {
  if (key.empty()) return std::nullopt;
  return CallerAddress{key, 4000, key};
}

// The node taken (0: none), and why none.
int Take(const std::string& dir, int count, std::vector<int>& fds, const std::string& from = "", int per_address = 255,
         TurnedAway* why_out = nullptr) {
  std::optional<HeldNode> held;
  std::string error;
  TurnedAway why = TurnedAway::kNone;
  EXPECT_TRUE(TakeFreeNode(dir, count, per_address, From(from), held, why, error)) << error;
  if (why_out) *why_out = why;
  EXPECT_EQ(why == TurnedAway::kNone, held.has_value());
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
    TurnedAway why;
    TakeFreeNode(dir, 2, 1, std::nullopt, held, why, error);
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

// One address holds no more than its share, however many calls it makes;
// the others find nodes free. Addresses count by their key, and a caller of
// no address (a terminal) is not limited.
TEST(NodesTest, AnAddressHoldsNoMoreThanItsShare) {
  std::string dir = ScratchDir();
  std::vector<int> fds;
  TurnedAway why;
  EXPECT_EQ(Take(dir, 5, fds, "192.0.2.1", 2), 1);
  EXPECT_EQ(Take(dir, 5, fds, "192.0.2.1", 2), 2);
  EXPECT_EQ(Take(dir, 5, fds, "192.0.2.1", 2, &why), 0);
  EXPECT_EQ(why, TurnedAway::kAddressFull);
  EXPECT_EQ(Take(dir, 5, fds, "192.0.2.9", 2), 3);
  EXPECT_EQ(Take(dir, 5, fds, "", 2), 4);
  EXPECT_EQ(Take(dir, 5, fds, "", 2), 5);
  EXPECT_EQ(Take(dir, 5, fds, "192.0.2.9", 2, &why), 0);
  EXPECT_EQ(why, TurnedAway::kAllBusy);
  // The lock file names who holds the node, for the sysop.
  std::ifstream node1(dir + "/node1.lock");
  std::string pid, key, shown;
  std::getline(node1, pid);
  std::getline(node1, key);
  std::getline(node1, shown);
  EXPECT_EQ(pid, std::to_string(getpid()));
  EXPECT_EQ(key, "192.0.2.1");
  EXPECT_EQ(shown, "192.0.2.1 port 4000");
  // The first address's call on node 1 ends: it may call again, once; the
  // node freed keeps its old lock file, which no longer counts.
  close(fds[0]);
  EXPECT_EQ(Take(dir, 6, fds, "192.0.2.1", 2), 1);
  EXPECT_EQ(Take(dir, 6, fds, "192.0.2.1", 2, &why), 0);
  EXPECT_EQ(why, TurnedAway::kAddressFull);
  for (size_t i = 1; i < fds.size(); ++i) close(fds[i]);
  std::filesystem::remove_all(dir);
}

// Calls from one address that start at the same moment, each a process of
// its own: counting and taking are one step, so no more than the share get
// nodes.
TEST(NodesTest, CallsAtOnceFromOneAddressGetNoMoreThanTheShare) {
  constexpr int kCalls = 24, kShare = 3;
  std::string dir = ScratchDir();
  int go[2], taken[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(taken), 0);
  std::vector<pid_t> calls;
  for (int i = 0; i < kCalls; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      char byte;
      close(go[1]);
      if (read(go[0], &byte, 1) != 0) _exit(1);
      std::optional<HeldNode> held;
      std::string error;
      TurnedAway why;
      TakeFreeNode(dir, 16, kShare, CallerAddress{"198.51.100.4", 1, "198.51.100.4"}, held, why, error);
      char result = held ? 'y' : 'n';
      if (write(taken[1], &result, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    calls.push_back(pid);
  }
  close(go[0]);
  close(go[1]);  // all start
  int nodes = 0;
  for (int i = 0; i < kCalls; ++i) {
    char result = 0;
    ASSERT_EQ(read(taken[0], &result, 1), 1);
    nodes += result == 'y';
  }
  EXPECT_EQ(nodes, kShare);
  for (pid_t pid : calls) {
    e2e::SignalOwn(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(taken[0]);
  close(taken[1]);
  std::filesystem::remove_all(dir);
}

TEST(NodesTest, DefaultShareIsAQuarterOfTheNodes) {
  for (auto [nodes, share] : {std::pair{1, 1}, {4, 1}, {7, 1}, {8, 2}, {16, 4}, {255, 63}})
    EXPECT_EQ(DefaultPerAddress(nodes), share) << nodes;
}

// The run directory is this user's alone, and the system's own link to it
// serves: one another user made (in /tmp, before the show's first call) or
// may write in holds every node or turns the log.
TEST(NodesTest, TheRunDirectoryIsThisUsersAlone) {
  std::string scratch = ScratchDir();
  const std::string home = scratch + "/home";
  mkdir(home.c_str(), 0755);
  std::string error;
  // Made when missing, and then fit for use again.
  EXPECT_TRUE(PrepareRunDirectory(scratch + "/run", home, error)) << error;
  struct stat s;
  ASSERT_EQ(stat((scratch + "/run").c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0700u);
  EXPECT_TRUE(PrepareRunDirectory(scratch + "/run", home, error)) << error;
  // A link of root's (systemd's, under DynamicUser=) serves; a link of
  // anyone else's does not, even to a good directory.
  symlink((scratch + "/run").c_str(), (scratch + "/link").c_str());
  symlink((scratch + "/run").c_str(), (scratch + "/planted").c_str());
  const bool root = geteuid() == 0;
  if (root) {
    EXPECT_TRUE(PrepareRunDirectory(scratch + "/link", home, error)) << error;
    ASSERT_EQ(lchown((scratch + "/planted").c_str(), 65534, 65534), 0);
  }
  mkdir((scratch + "/shared").c_str(), 0777);
  chmod((scratch + "/shared").c_str(), 0777);
  mkdir((scratch + "/group").c_str(), 0770);
  chmod((scratch + "/group").c_str(), 0770);
  symlink((scratch + "/shared").c_str(), (scratch + "/link-to-shared").c_str());
  mkdir((scratch + "/others").c_str(), 0700);
  if (root) {
    ASSERT_EQ(chown((scratch + "/others").c_str(), 65534, 65534), 0);
  }
  mkdir((home + "/run").c_str(), 0700);
  FILE* f = fopen((scratch + "/file").c_str(), "w");
  fclose(f);
  struct Case {
    std::string dir;
    std::string says;
  } cases[] = {
      {scratch + "/planted", "is a link"},
      {scratch + "/shared", "may be written by others"},
      {scratch + "/group", "may be written by others"},
      {scratch + "/link-to-shared", "may be written by others"},
      {scratch + "/file", "is not a directory"},
      {home, "is in the home"},
      {home + "/run", "is in the home"},
      {home + "/../home/run/", "is in the home"},
      {scratch + "/others", root ? "belongs to another user" : ""},
  };
  for (const Case& c : cases) {
    if (c.says.empty()) continue;
    error.clear();
    EXPECT_FALSE(PrepareRunDirectory(c.dir, home, error)) << c.dir;
    EXPECT_NE(error.find("the run directory " + c.dir + " "), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  std::filesystem::remove_all(scratch);
}

// A lock file that is a link is not followed: the call is refused, and the
// file the link names is untouched.
TEST(NodesTest, ALockFileThatIsALinkIsNotFollowed) {
  std::string dir = ScratchDir();
  std::string target = dir + "/elsewhere";
  std::ofstream(target) << "kept\n";
  for (const char* name : {"/nodes.lock", "/node1.lock"}) {
    symlink(target.c_str(), (dir + name).c_str());
    std::optional<HeldNode> held;
    std::string error;
    TurnedAway why;
    EXPECT_FALSE(TakeFreeNode(dir, 2, 1, std::nullopt, held, why, error)) << name;
    EXPECT_NE(error.find(dir + name), std::string::npos) << error;
    unlink((dir + name).c_str());
  }
  std::ifstream in(target);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "kept");
  std::filesystem::remove_all(dir);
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
