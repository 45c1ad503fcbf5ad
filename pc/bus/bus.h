// Port I/O: the programs' in and out instructions. A device model claims a
// range of ports for as long as it lives; the bus hands each access in the
// range to the device as an offset from the range's start. An unclaimed port
// reads FFh and ignores writes, as a floating ISA bus does.
//
// Every access is a contact with the PC: devices are served before it and
// pending hardware interrupts are delivered after it, so a program polling a
// status register sees time pass and its interrupt handlers run.
#pragma once

#include <cstdint>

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

uint8_t In8(uint16_t port);
void Out8(uint16_t port, uint8_t value);
// Low byte at `port`, high byte at `port + 1`, as an index/data pair is
// written with one word out.
uint16_t In16(uint16_t port);
void Out16(uint16_t port, uint16_t value);

}  // namespace pc
