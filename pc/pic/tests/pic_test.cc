#include "pc/pic/pic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pc/bus/bus.h"
#include "pc/clock/clock.h"
#include "pc/cpu/cpu.h"

namespace pc {
namespace {

std::vector<uint8_t> taken;

// A handler that records its vector and sends the EOI its IRQ needs, as a
// program's handler does; the line it serves is dropped by the test.
template <uint8_t kVector>
void Record(Registers&) {
  taken.push_back(kVector);
  if (kVector >= 0x70) Out8(kPicSlaveCommand, kPicEoi);
  Out8(kPicMasterCommand, kPicEoi);
}

class PicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClockForTest({2024, 3, 5, 2, 12, 0, 0, 0}, /*instant=*/true);
    CpuStartup();
    PicStartup();
    taken.clear();
  }
  void TearDown() override { SetInterruptSource(nullptr); }
  // Gives a line a new edge, then makes a contact, where delivery happens.
  // The line stays up, as a device holds it until its cause is served.
  static void Pulse(int irq) {
    SetIrqLine(irq, false);
    SetIrqLine(irq, true);
    In8(kUnclaimedPort);
  }
  static constexpr uint16_t kUnclaimedPort = 0x80;
};

TEST_F(PicTest, StartsAsABiosLeavesIt) {
  EXPECT_EQ(In8(kPicMasterMask), 0xF8);  // timer, keyboard, cascade open
  EXPECT_EQ(In8(kPicSlaveMask), 0xFF);
  // A masked request stays pending in IRR.
  Pulse(4);
  EXPECT_EQ(In8(kPicMasterCommand), 0x10);
  EXPECT_EQ(PicPendingVector(), -1);
}

TEST_F(PicTest, MaskedRequestIsServedOnceWhenUnmaskedAndEdgesCountOnce) {
  SetIntVec(0x0C, Record<0x0C>);
  SetIrqLine(4, true);
  SetIrqLine(4, true);  // still up: no new edge
  EXPECT_TRUE(taken.empty());
  Out8(kPicMasterMask, 0xE8);
  EXPECT_EQ(taken, (std::vector<uint8_t>{0x0C}));
  In8(kPicMasterMask);
  EXPECT_EQ(taken.size(), 1u);
  SetIrqLine(4, false);
  SetIrqLine(4, true);
  In8(kPicMasterMask);
  EXPECT_EQ(taken.size(), 2u);
}

TEST_F(PicTest, FixedPriorityWithTheSlaveInIrqTwosPlace) {
  SetIntVec(0x0B, Record<0x0B>);
  SetIntVec(0x0C, Record<0x0C>);
  SetIntVec(0x72, Record<0x72>);
  SetIntVec(0x09, Record<0x09>);
  {
    InterruptsMasked guard;
    Out8(kPicMasterMask, 0xE0);
    Out8(kPicSlaveMask, 0xFB);
    Pulse(4);
    Pulse(3);
    Pulse(10);
    Pulse(1);
  }
  EXPECT_EQ(taken, (std::vector<uint8_t>{0x09, 0x72, 0x0B, 0x0C}));
}

// A handler that sends no EOI blocks its own and every lower line until the
// EOI comes; a higher line still gets through.
TEST_F(PicTest, InServiceBlocksLowerLinesUntilEoi) {
  static std::vector<uint8_t> seen;
  seen.clear();
  SetIntVec(0x0B, [](Registers&) { seen.push_back(0x0B); });
  SetIntVec(0x0C, [](Registers&) { seen.push_back(0x0C); });
  SetIntVec(0x09, [](Registers&) { seen.push_back(0x09); });
  Out8(kPicMasterMask, 0xE0);
  Pulse(3);
  Pulse(4);
  Pulse(3);
  EXPECT_EQ(seen, (std::vector<uint8_t>{0x0B}));
  Out8(kPicMasterCommand, kPicReadIsr);
  EXPECT_EQ(In8(kPicMasterCommand), 0x08);
  Out8(kPicMasterCommand, kPicReadIrr);
  EXPECT_EQ(In8(kPicMasterCommand), 0x18);
  Pulse(1);
  EXPECT_EQ(seen, (std::vector<uint8_t>{0x0B, 0x09}));
  Out8(kPicMasterCommand, kPicEoi);  // ends IRQ 1's service, the highest
  EXPECT_EQ(seen.size(), 2u);
  Out8(kPicMasterCommand, kPicEoi);  // ends IRQ 3's: 3 again, then blocked
  EXPECT_EQ(seen, (std::vector<uint8_t>{0x0B, 0x09, 0x0B}));
}

TEST_F(PicTest, AVectorWithoutHandlerGetsTheBiosDefaultEoi) {
  SetIntVec(0x0B, Record<0x0B>);
  Out8(kPicMasterMask, 0xE0);
  Out8(kPicSlaveMask, 0x00);
  Pulse(4);   // vector 0Ch: no handler
  Pulse(11);  // vector 73h: no handler, EOI to both chips
  Pulse(3);
  EXPECT_EQ(taken, (std::vector<uint8_t>{0x0B}));
  Out8(kPicMasterCommand, kPicReadIsr);
  Out8(kPicSlaveCommand, kPicReadIsr);
  EXPECT_EQ(In8(kPicMasterCommand), 0);
  EXPECT_EQ(In8(kPicSlaveCommand), 0);
}

// A handler runs with the interrupt flag clear and is not entered again by a
// request that comes while it runs, even one of higher priority; that one
// is taken when it returns. The flag is the caller's again after.
TEST_F(PicTest, HandlersRunWithTheFlagClearAndNeverNest) {
  static int depth, deepest;
  static std::vector<uint8_t> order;
  depth = deepest = 0;
  order.clear();
  SetIntVec(0x0B, [](Registers&) {
    ++depth;
    deepest = std::max(deepest, depth);
    order.push_back(0x0B);
    EXPECT_FALSE(InterruptsEnabled());
    Out8(kPicMasterCommand, kPicEoi);
    Pulse(1);  // higher priority, raised inside
    {
      InterruptsMasked guard;  // cli ... sti inside a handler keeps it clear
    }
    EXPECT_FALSE(InterruptsEnabled());
    --depth;
  });
  SetIntVec(0x09, [](Registers&) {
    order.push_back(0x09);
    Out8(kPicMasterCommand, kPicEoi);
  });
  Out8(kPicMasterMask, 0xF0);
  EXPECT_TRUE(InterruptsEnabled());
  Pulse(3);
  EXPECT_EQ(order, (std::vector<uint8_t>{0x0B, 0x09}));
  EXPECT_EQ(deepest, 1);
  EXPECT_TRUE(InterruptsEnabled());
  {
    InterruptsMasked outer;
    {
      InterruptsMasked inner;
    }
    EXPECT_FALSE(InterruptsEnabled());  // the inner guard put back a clear flag
  }
  EXPECT_TRUE(InterruptsEnabled());
}

// A device that raises its line while the program waits gets its handler
// run then, not when the wait ends.
TEST_F(PicTest, ARequestRaisedInAWaitIsTakenInTheWait) {
  static int64_t raised_at, handled_at;
  raised_at = handled_at = -1;
  struct Device : WaitClient {
    int64_t due = PcMicros() + 2000;
    void Serve(int64_t now) override {
      if (raised_at < 0 && now >= due) {
        raised_at = now;
        SetIrqLine(3, true);
      }
    }
    int64_t NextDeadline() const override { return raised_at < 0 ? due : INT64_MAX; }
  } device;
  AddWaitClient(&device);
  SetIntVec(0x0B, [](Registers&) {
    handled_at = PcMicros();
    Out8(kPicMasterCommand, kPicEoi);
  });
  Out8(kPicMasterMask, 0xF0);
  WaitMs(50);
  RemoveWaitClient(&device);
  EXPECT_GE(raised_at, 0);
  EXPECT_EQ(handled_at, raised_at);
}

// A request whose line fell before the CPU acknowledged it is answered as
// IR7 of its chip (vector 0Fh, or 77h with the master's IRQ 2 in service),
// with nothing in service on that chip; with no handler there, the BIOS's
// default sends no EOI for it.
TEST_F(PicTest, ARequestWhoseLineFellBeforeTheAcknowledgeIsSpurious) {
  static uint8_t master_isr, slave_isr;
  SetIntVec(0x0C, Record<0x0C>);
  SetIntVec(0x72, Record<0x72>);
  SetIntVec(0x0F, [](Registers&) {
    taken.push_back(0x0F);
    Out8(kPicMasterCommand, kPicReadIsr);
    master_isr = In8(kPicMasterCommand);
  });
  SetIntVec(0x77, [](Registers&) {
    taken.push_back(0x77);
    Out8(kPicMasterCommand, kPicReadIsr);
    Out8(kPicSlaveCommand, kPicReadIsr);
    master_isr = In8(kPicMasterCommand);
    slave_isr = In8(kPicSlaveCommand);
    Out8(kPicMasterCommand, kPicEoi);
  });
  Out8(kPicMasterMask, 0x00);
  Out8(kPicSlaveMask, 0x00);
  struct Case {
    int irq;
    uint8_t vector, master_isr, slave_isr;
  };
  for (const Case& c : {Case{4, 0x0F, 0x00, 0x00}, Case{10, 0x77, 0x04, 0x00}}) {
    SCOPED_TRACE(c.irq);
    taken.clear();
    {
      InterruptsMasked guard;
      SetIrqLine(c.irq, true);
      SetIrqLine(c.irq, false);
      EXPECT_EQ(PicPendingVector(), c.vector);
    }
    EXPECT_EQ(taken, (std::vector<uint8_t>{c.vector}));
    EXPECT_EQ(master_isr, c.master_isr);
    EXPECT_EQ(slave_isr, c.slave_isr);
  }
  // A line held up to the acknowledge is its own vector.
  taken.clear();
  Pulse(4);
  SetIrqLine(4, false);
  EXPECT_EQ(taken, (std::vector<uint8_t>{0x0C}));
  // Without a handler at 0Fh the spurious request leaves IRQ 3's service
  // as it was: no EOI is taken from it.
  SetIntVec(0x0F, nullptr);
  SetIntVec(0x0B, [](Registers&) {});  // keeps IRQ 3 in service
  Pulse(3);
  SetIrqLine(3, false);
  {
    InterruptsMasked guard;
    SetIrqLine(1, true);
    SetIrqLine(1, false);
  }
  Out8(kPicMasterCommand, kPicReadIsr);
  EXPECT_EQ(In8(kPicMasterCommand), 0x08);
  // Without a handler at 77h the slave's spurious request still ends the
  // master's service of IR2, which was real there: nothing but IRQ 3 stays.
  SetIntVec(0x77, nullptr);
  {
    InterruptsMasked guard;
    SetIrqLine(10, true);
    SetIrqLine(10, false);
  }
  In8(kUnclaimedPort);
  Out8(kPicMasterCommand, kPicReadIsr);
  Out8(kPicSlaveCommand, kPicReadIsr);
  EXPECT_EQ(In8(kPicMasterCommand), 0x08);
  EXPECT_EQ(In8(kPicSlaveCommand), 0x00);
}

TEST_F(PicTest, LinesOutsideTheControllersAreIgnored) {
  Out8(kPicMasterMask, 0);
  Out8(kPicSlaveMask, 0);
  for (int irq : {-1, 16, 200}) SetIrqLine(irq, true);
  EXPECT_EQ(PicPendingVector(), -1);
}

}  // namespace
}  // namespace pc
