#include <gtest/gtest.h>

#include "pc/mem/mem.h"

namespace pc {
namespace {

// The first start finds the storage zero and leaves it; every later start
// (a test's, a program's restart) must clear what the last run left,
// allocations included.
TEST(MemTest, EveryStartBeginsWithZeroedMemoryAndNoBlocks) {
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    MemStartup();
    EXPECT_EQ(ReadMem8(0x0000, 0x0000), 0);
    EXPECT_EQ(ReadMem16(0x9000, 0xFFFE), 0);
    EXPECT_EQ(ReadMem32(0xF000, 0x1234), 0u);
    const uint16_t segment = DosAllocate(16);
    EXPECT_EQ(segment, 0x1000);  // the first free one each time
    WriteMem8(0x0000, 0x0000, 0xAA);
    WriteMem16(0x9000, 0xFFFE, 0xBEEF);
    WriteMem32(0xF000, 0x1234, 0xDEADBEEF);
  }
}

}  // namespace
}  // namespace pc
