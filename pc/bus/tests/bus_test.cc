#include "pc/bus/bus.h"

#include <gtest/gtest.h>

#include <vector>

#include "pc/clock/clock.h"
#include "pc/cpu/cpu.h"

namespace pc {
namespace {

// A register file that records what reaches it and answers with its offset
// plus a tag, so a read shows which device and which offset served it.
class Recorder : public PortDevice {
 public:
  explicit Recorder(uint8_t tag) : tag_(tag) {}
  uint8_t Read(uint16_t offset) override { return static_cast<uint8_t>(tag_ + offset); }
  void Write(uint16_t offset, uint8_t value) override { writes.push_back({offset, value}); }
  struct Access {
    uint16_t offset;
    uint8_t value;
    bool operator==(const Access&) const = default;
  };
  std::vector<Access> writes;

 private:
  uint8_t tag_;
};

class BusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClockForTest({2024, 3, 5, 2, 12, 0, 0, 0}, /*instant=*/true);
    CpuStartup();
  }
};

TEST_F(BusTest, ClaimedRangeGetsOffsetsAndUnclaimedPortsFloat) {
  Recorder device(0x40);
  {
    PortClaim claim(0x3F8, 8, &device);
    EXPECT_EQ(In8(0x3F8), 0x40);
    EXPECT_EQ(In8(0x3FF), 0x47);
    EXPECT_EQ(In8(0x3F7), 0xFF);
    EXPECT_EQ(In8(0x400), 0xFF);
    Out8(0x3FB, 0x83);
    Out8(0x400, 0x11);  // nobody's: dropped
    EXPECT_EQ(device.writes, (std::vector<Recorder::Access>{{3, 0x83}}));
  }
  // The claim ended with its scope: the ports float again.
  EXPECT_EQ(In8(0x3F8), 0xFF);
  Out8(0x3F8, 1);
  EXPECT_EQ(device.writes.size(), 1u);
}

TEST_F(BusTest, WordsSplitLowByteFirstAcrossTwoPortsEvenAtTheEdgeOfAClaim) {
  Recorder device(0x10);
  PortClaim claim(0x3C4, 2, &device);
  Out16(0x3C4, 0x0F02);
  EXPECT_EQ(device.writes, (std::vector<Recorder::Access>{{0, 0x02}, {1, 0x0F}}));
  EXPECT_EQ(In16(0x3C4), 0x1110);
  EXPECT_EQ(In16(0x3C5), 0xFF11);  // the high half falls on an unclaimed port
  EXPECT_EQ(In16(0xFFFF), 0xFFFF);  // wraps to port 0 without harm
}

TEST_F(BusTest, ANewerClaimShadowsAnOlderOneUntilItEnds) {
  Recorder older(0x20), newer(0x80);
  PortClaim first(0x2F8, 8, &older);
  {
    PortClaim second(0x2FC, 8, &newer);
    EXPECT_EQ(In8(0x2F8), 0x20);
    EXPECT_EQ(In8(0x2FC), 0x80);
    EXPECT_EQ(In8(0x303), 0x87);
  }
  EXPECT_EQ(In8(0x2FC), 0x24);
  EXPECT_EQ(In8(0x303), 0xFF);
}

// A wait client that counts its serving, and an interrupt source with one
// request to hand out.
int served = 0;
class CountingClient : public WaitClient {
 public:
  void Serve(int64_t) override { ++served; }
};
int pending_vector = -1;
int handled = 0;
int TakePending() {
  int vector = pending_vector;
  pending_vector = -1;
  return vector;
}
void Handler(Registers&) { ++handled; }

TEST_F(BusTest, EveryAccessIsAContactThatServesDevicesAndDeliversInterrupts) {
  CountingClient client;
  AddWaitClient(&client);
  served = handled = 0;
  SetIntVec(0x0C, Handler);
  SetInterruptSource(TakePending);

  // News from a helper thread is served at the very next access of any kind.
  for (auto access : {+[] { In8(0x3FD); }, +[] { Out8(0x3F8, 0); }, +[] { In16(0x3C4); },
                      +[] { Out16(0x3C4, 0); }}) {
    int before = served;
    NotifyEvent();
    access();
    EXPECT_EQ(served, before + 1);
  }

  pending_vector = 0x0C;
  Out8(0x21, 0);
  EXPECT_EQ(handled, 1);
  {
    InterruptsMasked guard;
    pending_vector = 0x0C;
    In8(0x21);
    EXPECT_EQ(handled, 1);  // held while the flag is clear
  }
  EXPECT_EQ(handled, 2);  // taken at sti
  RemoveWaitClient(&client);
  SetInterruptSource(nullptr);
}

}  // namespace
}  // namespace pc
