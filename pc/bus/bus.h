// Port I/O: the programs' in and out instructions. A device model claims a
// range of ports for as long as it lives; the bus hands each access in the
// range to the device as an offset from the range's start. An unclaimed port
// reads FFh and ignores writes, as a floating ISA bus does.
//
// Every access is a contact with the PC: devices are served before it and
// pending hardware interrupts are delivered after it, so a program polling a
// status register sees time pass and its interrupt handlers run.
#pragma once

#include <array>
#include <cstdint>

#include "pc/clock/clock.h"
#include "pc/cpu/cpu.h"
#include "pc/settings/settings.h"

namespace pc {

// A device's register file as the bus sees it.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t Read(uint16_t offset) = 0;
  virtual void Write(uint16_t offset, uint8_t value) = 0;
};

// Ports [base, base + count) answered by `device` while the claim lives. A
// claim over ports another claim holds shadows it until it ends; the earlier
// one answers again after.
class PortClaim {
 public:
  PortClaim(uint16_t base, uint16_t count, PortDevice* device);
  ~PortClaim();
  PortClaim(const PortClaim&) = delete;
  PortClaim& operator=(const PortClaim&) = delete;

  uint16_t base() const { return base_; }
  uint16_t count() const { return count_; }
  PortDevice* device() const { return device_; }

 private:
  uint16_t base_;
  uint16_t count_;
  PortDevice* device_;
};

// The accesses are inline: a byte-by-byte program makes tens of millions
// of them a second, and each call site then keeps its own prediction of the
// device it reaches. A port finds its claim by direct lookup in a table that
// needs no construction or destruction.
namespace bus_detail {
inline constinit std::array<const PortClaim*, 0x10000> owner{};
void TraceIn(uint16_t port, uint8_t value);
void TraceOut(uint16_t port, uint8_t value);

inline uint8_t RawIn(uint16_t port) {
  const PortClaim* claim = owner[port];
  uint8_t value = claim ? claim->device()->Read(static_cast<uint16_t>(port - claim->base())) : 0xFF;
  if (TraceOn()) TraceIn(port, value);
  return value;
}

inline void RawOut(uint16_t port, uint8_t value) {
  if (TraceOn()) TraceOut(port, value);
  if (const PortClaim* claim = owner[port])
    claim->device()->Write(static_cast<uint16_t>(port - claim->base()), value);
}
}  // namespace bus_detail

inline uint8_t In8(uint16_t port) {
  ServeDevices();
  uint8_t value = bus_detail::RawIn(port);
  DeliverInterrupts();
  return value;
}

inline void Out8(uint16_t port, uint8_t value) {
  ServeDevices();
  bus_detail::RawOut(port, value);
  DeliverInterrupts();
}

// Low byte at `port`, high byte at `port + 1`, as an index/data pair is
// written with one word out.
inline uint16_t In16(uint16_t port) {
  ServeDevices();
  uint8_t low = bus_detail::RawIn(port);
  uint8_t high = bus_detail::RawIn(static_cast<uint16_t>(port + 1));
  DeliverInterrupts();
  return static_cast<uint16_t>(low | high << 8);
}

inline void Out16(uint16_t port, uint16_t value) {
  ServeDevices();
  bus_detail::RawOut(port, static_cast<uint8_t>(value));
  bus_detail::RawOut(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
  DeliverInterrupts();
}

}  // namespace pc
