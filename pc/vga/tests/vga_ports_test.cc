// The VGA's ports that the intros leave alone, at register level: the DAC's
// read side and state, the pixel mask, the miscellaneous output, the
// attribute controller's index/data flip-flop and the index registers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "pc/bus/bus.h"
#include "pc/clock/clock.h"
#include "pc/mem/mem.h"
#include "pc/vga/vga.h"

namespace pc {
namespace {

class VgaPortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VPC_VGA");
    SetClockForTest(PcDateTime{1995, 3, 7, 2, 9, 5, 33, 0}, true);
    MemStartup();
    VgaStartup();
  }
};

// One access: a write of `value`, or a read that must give `value`.
struct Access {
  bool write;
  uint16_t port;
  uint8_t value;
};
constexpr Access W(uint16_t port, uint8_t value) { return {true, port, value}; }
constexpr Access R(uint16_t port, uint8_t value) { return {false, port, value}; }

void Play(const std::vector<Access>& script) {
  for (size_t i = 0; i < script.size(); ++i) {
    const Access& a = script[i];
    if (a.write) {
      Out8(a.port, a.value);
    } else {
      EXPECT_EQ(In8(a.port), a.value) << "access " << i << ", port " << std::hex << a.port;
    }
  }
}

// Entries 1 and 2 hold (11, 12, 13) and (21, 22, 23). Setting the read
// index starts again at red, wherever the last read stopped.
TEST_F(VgaPortsTest, SettingTheDacReadIndexRestartsAtRed) {
  Play({W(0x3C8, 1), W(0x3C9, 11), W(0x3C9, 12), W(0x3C9, 13), W(0x3C9, 21), W(0x3C9, 22), W(0x3C9, 23)});
  struct Case {
    const char* what;
    std::vector<Access> script;
  };
  const Case cases[] = {
      {"one read of entry 1, then entry 2",
       {W(0x3C7, 1), R(0x3C9, 11), W(0x3C7, 2), R(0x3C9, 21), R(0x3C9, 22), R(0x3C9, 23)}},
      {"two reads, then entry 1 again",
       {W(0x3C7, 1), R(0x3C9, 11), R(0x3C9, 12), W(0x3C7, 1), R(0x3C9, 11), R(0x3C9, 12), R(0x3C9, 13)}},
      {"a whole entry, then the next index on its own",
       {W(0x3C7, 1), R(0x3C9, 11), R(0x3C9, 12), R(0x3C9, 13), R(0x3C9, 21)}},
      // Setting the write index leaves the read side where it was, and
      // the other way round.
      {"the write index between reads",
       {W(0x3C7, 2), R(0x3C9, 21), W(0x3C8, 9), R(0x3C9, 22), R(0x3C9, 23)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Play(c.script);
  }
}

// 3C7h reads the DAC's state (3 after a read index, 0 after a write index),
// 3C8h the write index as it moves on; 3C6h keeps the pixel mask.
TEST_F(VgaPortsTest, DacStateWriteIndexAndPixelMaskReadBack) {
  Play({R(0x3C6, 0xFF),
        W(0x3C7, 5), R(0x3C7, 3),
        W(0x3C8, 7), R(0x3C7, 0), R(0x3C8, 7),
        W(0x3C9, 1), W(0x3C9, 2), R(0x3C8, 7), W(0x3C9, 3), R(0x3C8, 8),
        W(0x3C6, 0x0F), R(0x3C6, 0x0F), W(0x3C6, 0xFF), R(0x3C6, 0xFF)});
}

// The miscellaneous output is written at 3C2h and read at 3CCh; 3C2h
// reads input status 0.
TEST_F(VgaPortsTest, MiscOutputReadsBackAtItsReadPort) {
  for (uint8_t misc : {0x63, 0xE3, 0x67}) {
    SCOPED_TRACE(int{misc});
    Play({W(0x3C2, misc), R(0x3CC, misc), R(0x3C2, 0x00)});
  }
}

// The attribute controller takes an index, then data, on 3C0h by turns;
// a read of input status 1 (3DAh) sets it back to the index.
TEST_F(VgaPortsTest, AttributeControllerAlternatesIndexAndData) {
  In8(0x3DA);
  Play({W(0x3C0, 0x10), W(0x3C0, 0x41), R(0x3C0, 0x10), R(0x3C1, 0x41),
        W(0x3C0, 0x11), W(0x3C0, 0x05), R(0x3C1, 0x05),
        W(0x3C0, 0x12)});  // an index, its data never written
  In8(0x3DA);               // back to the index
  Play({W(0x3C0, 0x10), R(0x3C1, 0x41), W(0x3C0, 0x41), W(0x3C0, 0x11), R(0x3C1, 0x05)});
}

// Each index register reads back what was written, and its data port the
// register the index names.
TEST_F(VgaPortsTest, IndexRegistersReadBack) {
  struct Case {
    uint16_t index_port;
    uint8_t index, value;
  };
  const Case cases[] = {{0x3C4, 0x01, 0x21}, {0x3C4, 0x03, 0x05}, {0x3CE, 0x00, 0x0A}, {0x3CE, 0x08, 0x7E},
                        {0x3D4, 0x0C, 0x12}, {0x3D4, 0x0D, 0x34}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index_port);
    uint16_t data = static_cast<uint16_t>(c.index_port + 1);
    Play({W(c.index_port, c.index), W(data, c.value), R(c.index_port, c.index), R(data, c.value)});
  }
}

}  // namespace
}  // namespace pc
