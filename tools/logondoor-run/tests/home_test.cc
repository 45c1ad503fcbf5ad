// The working directories of launchers in TMPDIR: one is removed only when
// no launcher runs for it, told by its number and by its lock, so that a
// launcher whose number means nothing here (one in another PID namespace
// that shares the temporary directory) keeps its call's files.
#include "tools/logondoor-run/home.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace launcher {
namespace {

namespace fs = std::filesystem;

TEST(WorkDirTest, OnlyADirectoryThatNoLauncherHoldsIsRemoved) {
  std::string tmp = testing::TempDir() + "workdirs.XXXXXX";
  ASSERT_NE(mkdtemp(tmp.data()), nullptr);
  setenv("TMPDIR", tmp.c_str(), 1);
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string prefix = tmp + "/logondoor-run." + std::to_string(gone);
  const std::string held = prefix + ".held", left = prefix + ".left";
  ASSERT_EQ(mkdir(held.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(left.c_str(), 0700), 0);
  std::string mine, error;
  ASSERT_TRUE(MakeWorkDir(mine, error)) << error;
  int lock = open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);

  RemoveStaleWorkDirs();
  EXPECT_TRUE(fs::exists(held)) << "a launcher elsewhere holds it";
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(mine));
  close(lock);
  RemoveStaleWorkDirs();
  EXPECT_FALSE(fs::exists(held));
  EXPECT_TRUE(fs::exists(mine));
  unsetenv("TMPDIR");
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace launcher
