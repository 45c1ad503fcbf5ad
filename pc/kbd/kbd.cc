#include "pc/kbd/kbd.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "pc/bus/bus.h"
#include "pc/clock/clock.h"

namespace pc {
namespace {

struct PendingRelease {
  uint8_t scan;
  int64_t at_us;
};

class KeyboardController final : public PortDevice {
 public:
  uint8_t Read(uint16_t) override { return KbdData(); }
  void Write(uint16_t, uint8_t) override {}  // commands to the keyboard: none are modelled
};

struct Kbd {
  uint8_t last_code = 0;
  std::vector<PendingRelease> releases;  // in time order
  KeyboardController device;
  std::unique_ptr<PortClaim> port;
};
Kbd kbd;

void Forget(uint8_t scan) {
  std::erase_if(kbd.releases, [scan](const PendingRelease& r) { return r.scan == scan; });
}

// The breaks that are due have been sent, in the order they came.
void SendDueBreaks() {
  int64_t now = PcMicros();
  while (!kbd.releases.empty() && kbd.releases.front().at_us <= now) {
    kbd.last_code = kbd.releases.front().scan | kScanBreak;
    kbd.releases.erase(kbd.releases.begin());
  }
}

}  // namespace

void KbdPress(uint8_t scan, int64_t hold_us) {
  if (scan == 0) return;
  SendDueBreaks();
  Forget(scan);
  kbd.last_code = scan;
  PendingRelease release{scan, PcMicros() + hold_us};
  auto at = std::upper_bound(kbd.releases.begin(), kbd.releases.end(), release,
                             [](const PendingRelease& a, const PendingRelease& b) { return a.at_us < b.at_us; });
  kbd.releases.insert(at, release);
}

void KbdDown(uint8_t scan) {
  if (scan == 0) return;
  SendDueBreaks();
  Forget(scan);
  kbd.last_code = scan;
}

void KbdUp(uint8_t scan) {
  if (scan == 0) return;
  SendDueBreaks();
  Forget(scan);
  kbd.last_code = scan | kScanBreak;
}

uint8_t KbdData() {
  SendDueBreaks();
  return kbd.last_code;
}

void KbdStartup() {
  kbd.port.reset();
  kbd.last_code = 0;
  kbd.releases.clear();
  kbd.port = std::make_unique<PortClaim>(kKbdDataPort, 1, &kbd.device);
}

}  // namespace pc
