#include "pc/bus/bus.h"

#include <algorithm>
#include <array>
#include <vector>

#include "pc/clock/clock.h"
#include "pc/cpu/cpu.h"
#include "pc/settings/settings.h"

namespace pc {

namespace {

// A byte-by-byte program makes tens of millions of accesses a second, so a
// port finds its claim by direct lookup; the list of claims (oldest first)
// is only walked when a claim begins or ends.
struct BusState {
  std::array<const PortClaim*, 0x10000> by_port{};
  std::vector<const PortClaim*> claims;
};

BusState& Bus() {
  // Device models claim ports from start-up on and may end their claims in
  // their own static destructors: the bus outlives every one of them.
  static BusState* state = new BusState;
  return *state;
}

// Recomputes the owner of each port in [base, base + count): the newest
// claim that covers it.
void Recompute(uint32_t base, uint32_t count) {
  BusState& bus = Bus();
  for (uint32_t port = base; port < base + count && port <= 0xFFFF; ++port) {
    const PortClaim* owner = nullptr;
    for (const PortClaim* claim : bus.claims)
      if (port >= claim->base() && port < uint32_t{claim->base()} + claim->count()) owner = claim;
    bus.by_port[port] = owner;
  }
}

uint8_t RawIn(uint16_t port) {
  const PortClaim* claim = Bus().by_port[port];
  uint8_t value = claim ? claim->device()->Read(static_cast<uint16_t>(port - claim->base())) : 0xFF;
  if (TraceOn()) Trace("in %04Xh = %02Xh", port, value);
  return value;
}

void RawOut(uint16_t port, uint8_t value) {
  if (TraceOn()) Trace("out %04Xh, %02Xh", port, value);
  const PortClaim* claim = Bus().by_port[port];
  if (claim) claim->device()->Write(static_cast<uint16_t>(port - claim->base()), value);
}

}  // namespace

PortClaim::PortClaim(uint16_t base, uint16_t count, PortDevice* device)
    : base_(base), count_(static_cast<uint16_t>(std::min<uint32_t>(count, 0x10000u - base))), device_(device) {
  Bus().claims.push_back(this);
  Recompute(base_, count_);
}

PortClaim::~PortClaim() {
  std::erase(Bus().claims, this);
  Recompute(base_, count_);
}

uint8_t In8(uint16_t port) {
  ServeDevices();
  uint8_t value = RawIn(port);
  DeliverInterrupts();
  return value;
}

void Out8(uint16_t port, uint8_t value) {
  ServeDevices();
  RawOut(port, value);
  DeliverInterrupts();
}

uint16_t In16(uint16_t port) {
  ServeDevices();
  uint8_t low = RawIn(port);
  uint8_t high = RawIn(static_cast<uint16_t>(port + 1));
  DeliverInterrupts();
  return static_cast<uint16_t>(low | high << 8);
}

void Out16(uint16_t port, uint16_t value) {
  ServeDevices();
  RawOut(port, static_cast<uint8_t>(value));
  RawOut(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
  DeliverInterrupts();
}

}  // namespace pc
