#include "pc/pit/pit.h"

#include <algorithm>
#include <memory>

#include "pc/bus/bus.h"
#include "pc/clock/clock.h"

namespace pc {
namespace {

constexpr uint16_t kPortChannel0 = 0;
constexpr uint16_t kPortControl = 3;
constexpr uint8_t kControlChannelMask = 0xC0;
constexpr uint8_t kControlAccessMask = 0x30;  // 00: latch the count
constexpr uint8_t kControlChannel0 = 0x00;
// A read of an ISA port takes about a microsecond; a program that reads the
// counter in a loop sees it move on by that much between reads, however
// fast the host is. That is what makes a noise field drawn from the count's
// low bits look as it did on the PC, and the same at instant speed.
constexpr int64_t kReadNs = 1000;

class Pit final : public PortDevice {
 public:
  uint8_t Read(uint16_t offset) override;
  void Write(uint16_t offset, uint8_t value) override;
};

struct PitState {
  int64_t last_read_ns = 0;
  bool high_next = false;  // the read flip-flop
  bool latched = false;
  uint16_t latch = 0;
  Pit device;
  std::unique_ptr<PortClaim> ports;
};
PitState pit;

// Mode 3 (square wave) with an even count, as the BIOS sets channel 0 up:
// each input clock takes 2 off the count, and when it reaches 0 the output
// changes level and the count starts again from the top. A count of 65536
// thus runs down in 32768 clocks, half of the output's period.
constexpr uint32_t kBiosCount = 0x10000;
constexpr uint32_t kMode3Step = 2;

uint16_t CountAt(int64_t ns) {
  auto clocks = static_cast<uint64_t>(static_cast<__int128>(ns) * 1193182 / 1000000000);
  return static_cast<uint16_t>(kBiosCount - kMode3Step * (clocks % (kBiosCount / kMode3Step)));
}

int64_t ReadTimeNs() {
  int64_t ns = std::max(PcMicros() * 1000, pit.last_read_ns + kReadNs);
  pit.last_read_ns = ns;
  return ns;
}

uint8_t Pit::Read(uint16_t offset) {
  if (offset != kPortChannel0) return 0xFF;
  uint16_t count = pit.latched ? pit.latch : CountAt(ReadTimeNs());
  uint8_t value = static_cast<uint8_t>(pit.high_next ? count >> 8 : count);
  if (pit.high_next) pit.latched = false;
  pit.high_next = !pit.high_next;
  return value;
}

void Pit::Write(uint16_t offset, uint8_t value) {
  // Only the latch command for channel 0 is modelled; the BIOS's
  // programming of the channels stays as it is.
  if (offset != kPortControl) return;
  if ((value & kControlChannelMask) == kControlChannel0 && (value & kControlAccessMask) == 0 && !pit.latched) {
    pit.latch = CountAt(ReadTimeNs());
    pit.latched = true;
  }
}

}  // namespace

uint16_t PitCount() { return CountAt(PcMicros() * 1000); }

void PitStartup() {
  pit.ports.reset();
  pit.last_read_ns = 0;
  pit.high_next = false;
  pit.latched = false;
  pit.ports = std::make_unique<PortClaim>(kPitBasePort, 4, &pit.device);
}

}  // namespace pc
