// The main of an end-to-end test program: its tests run in a PID namespace
// of their own where the machine allows one.
#include <gtest/gtest.h>

#include "tests/support/own_processes.h"

int main(int argc, char** argv) {
  e2e::RunInPidNamespaceOfItsOwn(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
