// A PC set up as a program's main would have it before its own flow: the
// PC's core parts, then the serial layer's start-ups. The clock runs at
// instant speed from a fixed time, so waits take no real time.
#pragma once

#include <gtest/gtest.h>

#include "comm/comm.h"
#include "pc/clock/clock.h"
#include "pc/cpu/cpu.h"
#include "pc/mem/mem.h"
#include "pc/rt/rt.h"

namespace comm {

inline void StartPc(const pc::PcDateTime& start = {2024, 3, 5, 2, 12, 0, 0, 0}) {
  pc::SetClockForTest(start, /*instant=*/true);
  pc::MemStartup();
  pc::CpuStartup();
  pc::RtStartup();
  CommStartup();
}

class PcTest : public ::testing::Test {
 protected:
  void SetUp() override { StartPc(); }
};

}  // namespace comm
