#include "tests/support/e2e.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>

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

}  // namespace
