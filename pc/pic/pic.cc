#include "pc/pic/pic.h"

#include <array>
#include <bit>
#include <memory>

#include "pc/bus/bus.h"
#include "pc/cpu/cpu.h"

namespace pc {

namespace {

// Command port bits that tell the command words apart.
constexpr uint8_t kIcw1 = 0x10;
constexpr uint8_t kIcw1NeedsIcw4 = 0x01;
constexpr uint8_t kIcw1Single = 0x02;
constexpr uint8_t kOcw3 = 0x08;
constexpr uint8_t kOcw3ReadRegister = 0x02;
constexpr uint8_t kOcw3ReadIsrBit = 0x01;
constexpr uint8_t kOcw2Specific = 0x40;
constexpr uint8_t kOcw2Eoi = 0x20;
constexpr uint8_t kOcw2LevelMask = 0x07;

// Masks as a BIOS leaves them: IRQ 0 (timer), 1 (keyboard) and 2 (cascade)
// open on the master; the slave's lines closed.
constexpr uint8_t kBiosMasterMask = 0xF8;
constexpr uint8_t kBiosSlaveMask = 0xFF;

// How many vectors without a program handler one acknowledgement may pass
// over before it gives up for this contact.
constexpr int kDefaultServedPerContact = 16;

class Pic8259 final : public PortDevice {
 public:
  Pic8259(uint8_t vector_base, uint8_t mask) : vector_base_(vector_base), imr_(mask) {}

  uint8_t Read(uint16_t offset) override;
  void Write(uint16_t offset, uint8_t value) override;

  // The chip's INT output: an unmasked request above everything in service.
  int HighestRequest() const;
  bool Output() const { return HighestRequest() >= 0; }
  // INTA: the request goes in service; returns the vector. A request whose
  // line fell before the acknowledge is answered as IR7, the spurious
  // interrupt, with nothing put in service.
  uint8_t Acknowledge(int level, bool& spurious);
  uint8_t VectorFor(int level) const;
  void NonSpecificEoi();
  void SetInput(int level, bool up);
  // The cascade input of the master follows the slave's output as a level.
  void SetCascade(int level, bool up);

 private:
  int HighestInService() const;

  uint8_t vector_base_;
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t imr_;
  uint8_t lines_ = 0;
  bool read_isr_ = false;
  int init_step_ = 0;  // ICW2.. still expected after an ICW1
  bool expect_icw3_ = false;
  bool expect_icw4_ = false;
};

struct PicState {
  Pic8259 master{0x08, kBiosMasterMask};
  Pic8259 slave{0x70, kBiosSlaveMask};
  bool started = false;
  std::unique_ptr<PortClaim> master_ports;
  std::unique_ptr<PortClaim> slave_ports;
  // The vector due now, or -1: recomputed after every change, because the
  // CPU asks at every contact.
  int pending = -1;
};
PicState pic;

// The pair's derived outputs, after every change: the cascade line and the
// vector due.
void Recompute() {
  if (!pic.started) return;
  pic.master.SetCascade(kPicCascadeIrq, pic.slave.Output());
  pic.pending = pic.master.Output() ? 1 : -1;
  SetInterruptRequest(pic.pending >= 0);
}

// The CPU asks at every contact: bit arithmetic rather than loops. Level 0
// is the highest priority, so the lowest set bit wins.
int Pic8259::HighestInService() const { return isr_ ? std::countr_zero(isr_) : 8; }

int Pic8259::HighestRequest() const {
  unsigned requests = irr_ & ~imr_ & 0xFFu;
  // Only levels above (numerically below) the highest one in service.
  if (isr_) requests &= (isr_ & -isr_) - 1u;
  return requests ? std::countr_zero(requests) : -1;
}

// Edge-triggered, the line must stay up until the acknowledge: one that
// fell before it is answered with IR7's vector.
constexpr int kSpuriousLevel = 7;

uint8_t Pic8259::VectorFor(int level) const {
  bool fell = !(lines_ & (1u << level));
  return static_cast<uint8_t>(vector_base_ + (fell ? kSpuriousLevel : level));
}

uint8_t Pic8259::Acknowledge(int level, bool& spurious) {
  uint8_t bit = static_cast<uint8_t>(1u << level);
  uint8_t vector = VectorFor(level);
  irr_ &= static_cast<uint8_t>(~bit);
  spurious = !(lines_ & bit);
  if (!spurious) isr_ |= bit;
  return vector;
}

void Pic8259::NonSpecificEoi() {
  int level = HighestInService();
  if (level < 8) isr_ &= static_cast<uint8_t>(~(1u << level));
}

void Pic8259::SetInput(int level, bool up) {
  uint8_t bit = static_cast<uint8_t>(1u << level);
  if (up && !(lines_ & bit)) irr_ |= bit;
  lines_ = up ? (lines_ | bit) : (lines_ & ~bit);
}

void Pic8259::SetCascade(int level, bool up) {
  uint8_t bit = static_cast<uint8_t>(1u << level);
  irr_ = up ? (irr_ | bit) : (irr_ & ~bit);
  lines_ = up ? (lines_ | bit) : (lines_ & ~bit);
}

uint8_t Pic8259::Read(uint16_t offset) {
  if (offset == 1) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::Write(uint16_t offset, uint8_t value) {
  if (offset == 1) {
    // Data port: the initialisation words after an ICW1, else the mask.
    if (init_step_ == 2) {
      vector_base_ = value & 0xF8;
      init_step_ = expect_icw3_ ? 3 : expect_icw4_ ? 4 : 0;
    } else if (init_step_ == 3) {
      init_step_ = expect_icw4_ ? 4 : 0;
    } else if (init_step_ == 4) {
      init_step_ = 0;
    } else {
      imr_ = value;
    }
  } else if (value & kIcw1) {
    // Re-initialisation: everything cleared, as the datasheet says.
    imr_ = irr_ = isr_ = 0;
    read_isr_ = false;
    expect_icw3_ = !(value & kIcw1Single);
    expect_icw4_ = value & kIcw1NeedsIcw4;
    init_step_ = 2;
  } else if (value & kOcw3) {
    if (value & kOcw3ReadRegister) read_isr_ = value & kOcw3ReadIsrBit;
  } else if (value & kOcw2Eoi) {
    if (value & kOcw2Specific)
      isr_ &= static_cast<uint8_t>(~(1u << (value & kOcw2LevelMask)));
    else
      NonSpecificEoi();
  }
  Recompute();
}

// A vector that no program handler holds is the BIOS's default hardware
// interrupt handler: it sends EOI and returns; for a spurious IR7, which put
// nothing in service on its chip, it sends none there.
void DefaultHandlerEoi(bool from_slave, bool spurious) {
  if (from_slave && !spurious) pic.slave.NonSpecificEoi();
  if (from_slave || !spurious) pic.master.NonSpecificEoi();
}

// The CPU's interrupt acknowledge cycle.
int Acknowledge() {
  for (int passed = 0; passed < kDefaultServedPerContact && pic.pending >= 0; ++passed) {
    int level = pic.master.HighestRequest();
    uint8_t vector;
    bool spurious;
    bool from_slave = level == kPicCascadeIrq;
    if (from_slave) {
      pic.master.Acknowledge(level, spurious);
      vector = pic.slave.Acknowledge(pic.slave.HighestRequest(), spurious);
    } else {
      vector = pic.master.Acknowledge(level, spurious);
    }
    Recompute();
    if (GetIntVec(vector) != nullptr) return vector;
    DefaultHandlerEoi(from_slave, spurious);
    Recompute();
  }
  return -1;
}

int PendingForCpu() { return pic.pending < 0 ? -1 : Acknowledge(); }

}  // namespace

void SetIrqLine(int irq, bool up) {
  if (irq < 0 || irq > 15 || !pic.started) return;
  if (irq < 8)
    pic.master.SetInput(irq, up);
  else
    pic.slave.SetInput(irq - 8, up);
  Recompute();
}

int PicPendingVector() {
  if (pic.pending < 0) return -1;
  int level = pic.master.HighestRequest();
  if (level != kPicCascadeIrq) return pic.master.VectorFor(level);
  return pic.slave.VectorFor(pic.slave.HighestRequest());
}

void PicStartup() {
  pic.master_ports.reset();
  pic.slave_ports.reset();
  pic.master = Pic8259(0x08, kBiosMasterMask);
  pic.slave = Pic8259(0x70, kBiosSlaveMask);
  pic.started = true;
  pic.master_ports = std::make_unique<PortClaim>(kPicMasterCommand, 2, &pic.master);
  pic.slave_ports = std::make_unique<PortClaim>(kPicSlaveCommand, 2, &pic.slave);
  pic.pending = -1;
  SetInterruptSource(PendingForCpu);
  SetInterruptRequest(false);
}

}  // namespace pc
