#include "pc/bus/bus.h"

#include <algorithm>
#include <array>
#include <vector>

#include "pc/clock/clock.h"
#include "pc/cpu/cpu.h"
#include "pc/settings/settings.h"

namespace pc {

namespace {

// The list of claims, oldest first, walked only when a claim begins or ends.
// Device models claim ports from start-up on and may end their claims in
// their own static destructors: the list is never destroyed.
std::vector<const PortClaim*>& Claims() {
  static auto* claims = new std::vector<const PortClaim*>;
  return *claims;
}

// Recomputes the owner of each port in [base, base + count): the newest
// claim that covers it.
void Recompute(uint32_t base, uint32_t count) {
  for (uint32_t port = base; port < base + count && port <= 0xFFFF; ++port) {
    const PortClaim* owner = nullptr;
    for (const PortClaim* claim : Claims())
      if (port >= claim->base() && port < uint32_t{claim->base()} + claim->count()) owner = claim;
    bus_detail::owner[port] = owner;
  }
}

}  // namespace

PortClaim::PortClaim(uint16_t base, uint16_t count, PortDevice* device)
    : base_(base), count_(static_cast<uint16_t>(std::min<uint32_t>(count, 0x10000u - base))), device_(device) {
  Claims().push_back(this);
  Recompute(base_, count_);
}

PortClaim::~PortClaim() {
  std::erase(Claims(), this);
  Recompute(base_, count_);
}

namespace bus_detail {

void TraceIn(uint16_t port, uint8_t value) { Trace("in %04Xh = %02Xh", port, value); }
void TraceOut(uint16_t port, uint8_t value) { Trace("out %04Xh, %02Xh", port, value); }

}  // namespace bus_detail

}  // namespace pc
