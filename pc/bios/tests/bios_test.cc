#include <gtest/gtest.h>

#include <tuple>

#include "pc/bios/bios.h"
#include "pc/clock/clock.h"
#include "pc/cpu/cpu.h"
#include "pc/crt/crt.h"
#include "pc/crt/tests/crt_env.h"
#include "pc/mem/mem.h"

namespace pc {
namespace {

auto Fields(const Registers& r) { return std::tuple(r.ax, r.bx, r.cx, r.dx, r.si, r.di, r.bp, r.ds, r.es, r.flags); }

class BiosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartConsoleWith({});
    CpuStartup();
    BiosStartup();
  }
  static Registers Call(uint8_t vector, uint16_t ax, uint16_t cx = 0) {
    Registers regs;
    regs.ax = ax;
    regs.cx = cx;
    regs.bx = 0x1234;
    regs.dx = 0x5678;
    Intr(vector, regs);
    return regs;
  }
};

TEST_F(BiosTest, CursorTypeHidesWithBitFiveOrSixOfCh) {
  Call(0x10, 0x0100, 0x2000);
  EXPECT_FALSE(CursorVisible());
  Call(0x10, 0x0100, 0x0607);
  EXPECT_TRUE(CursorVisible());
  Call(0x10, 0x0100, 0x4000);
  EXPECT_FALSE(CursorVisible());
}

TEST_F(BiosTest, SetsAndReportsTextModes) {
  struct Case {
    uint8_t al, mode, cols;
  };
  const Case cases[] = {{0x01, 1, 40}, {0x03, 3, 80}, {0x00, 0, 40}, {0x82, 2, 80}, {0x07, 7, 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.al);
    Call(0x10, c.al);
    Registers regs = Call(0x10, 0x0F00);
    EXPECT_EQ(regs.al, c.mode);
    EXPECT_EQ(regs.ah, c.cols);
    EXPECT_EQ(regs.bh, 0);
    EXPECT_EQ(ScreenCols(), c.cols);
  }
  Call(0x10, 0x0013);  // a graphics mode is not the console's to set
  EXPECT_EQ(LastMode(), 7);
}

TEST_F(BiosTest, TimeSliceReleasesGiveTheHostTime) {
  int64_t before = PcMicros();
  Registers regs = Call(0x15, 0x1000);
  EXPECT_EQ(regs.ax, 0x1000);
  EXPECT_GE(PcMicros(), before + 1000);  // instant speed: the slice is a millisecond

  before = PcMicros();
  regs = Call(0x2F, 0x1680);
  EXPECT_EQ(regs.ax, 0x1600);  // AL = 0: the release is supported
  EXPECT_GE(PcMicros(), before + 1000);
}

TEST_F(BiosTest, OtherFunctionsLeaveTheRegistersAlone) {
  const std::pair<uint8_t, uint16_t> calls[] = {{0x10, 0x5500}, {0x15, 0x1001}, {0x15, 0x2000},
                                                {0x2F, 0x1600}, {0x2F, 0x1681}};
  for (auto [vector, ax] : calls) {
    SCOPED_TRACE(ax);
    Registers regs;
    regs.ax = ax;
    regs.bx = 0x1234;
    Registers before = regs;
    int64_t at = PcMicros();
    Intr(vector, regs);
    EXPECT_EQ(Fields(regs), Fields(before));
    EXPECT_LT(PcMicros(), at + 1000);
  }
}

}  // namespace
}  // namespace pc

namespace pc {
namespace {

TEST(BiosMachineTest, ModelByteAndConfigurationTableFollowTheMachine) {
  struct Case {
    const char* machine;
    uint8_t model, sub_model;
    bool table;
  };
  const Case cases[] = {{"at", 0xFC, 0x01, true}, {"ps2", 0xFC, 0x04, true}, {"xt", 0xFE, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    setenv("VPC_MACHINE", c.machine, 1);
    MemStartup();
    CpuStartup();
    BiosStartup();
    EXPECT_EQ(ReadMem8(0xF000, 0xFFFE), c.model);
    Registers regs;
    regs.ah = 0xC0;
    Intr(0x15, regs);
    EXPECT_EQ((regs.flags & kFlagCarry) != 0, !c.table);
    if (c.table) {
      EXPECT_EQ(regs.ah, 0);
      EXPECT_EQ(ReadMem16(regs.es, regs.bx), 8);
      EXPECT_EQ(ReadMem8(regs.es, regs.bx + 2), c.model);
      EXPECT_EQ(ReadMem8(regs.es, regs.bx + 3), c.sub_model);
    } else {
      EXPECT_EQ(regs.ah, 0x86);
    }
  }
  unsetenv("VPC_MACHINE");
}

}  // namespace
}  // namespace pc
