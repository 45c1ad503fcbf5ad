// The CPU as the programs see it: a register block for software interrupts,
// the interrupt flag, the vector table and Intr.
#pragma once

#include <cstdint>

namespace pc {

struct Registers {
  union { uint16_t ax = 0; struct { uint8_t al, ah; }; };
  union { uint16_t bx = 0; struct { uint8_t bl, bh; }; };
  union { uint16_t cx = 0; struct { uint8_t cl, ch; }; };
  union { uint16_t dx = 0; struct { uint8_t dl, dh; }; };
  uint16_t si = 0, di = 0, bp = 0, ds = 0, es = 0;
  uint16_t flags = 0;
};

inline constexpr uint16_t kFlagCarry = 0x0001;
inline constexpr uint16_t kFlagZero = 0x0040;
inline constexpr uint16_t kFlagInterrupt = 0x0200;

// An interrupt handler: a software interrupt gets the caller's registers; a
// hardware interrupt gets a scratch block.
using InterruptHandler = void (*)(Registers& regs);

// The vector table (DOS functions 25h and 35h). A null vector is an
// interrupt that nothing answers: Intr returns with the registers unchanged.
InterruptHandler GetIntVec(uint8_t vector);
void SetIntVec(uint8_t vector, InterruptHandler handler);

// Issues software interrupt `vector` with `regs`, as the language's Intr.
void Intr(uint8_t vector, Registers& regs);

// The interrupt flag. InterruptsMasked is cli ... sti as a scope: it saves
// the flag, clears it, and puts the saved value back.
bool InterruptsEnabled();
class InterruptsMasked {
 public:
  InterruptsMasked();
  ~InterruptsMasked();
  InterruptsMasked(const InterruptsMasked&) = delete;
  InterruptsMasked& operator=(const InterruptsMasked&) = delete;

 private:
  bool saved_;
};

// Hardware interrupts. A source (the PIC pair) tells which vector is due,
// if any; at every contact with the interrupt flag set, CPU runs it with the
// flag clear, as the processor would. Setting a source raises the CPU's
// interrupt request input, so the source is asked at every contact, until
// the source drives that input itself with SetInterruptRequest.
using PendingInterrupt = int (*)();  // vector number, or -1
void SetInterruptSource(PendingInterrupt source);

// The interrupt flag and the request input, tested inline at every contact:
// a byte-by-byte program makes tens of millions of contacts a second.
struct InterruptPins {
  bool flag = true;
  bool request = false;
  bool delivering = false;  // a hardware handler runs: no nesting
  bool has_source = false;
};
inline InterruptPins interrupt_pins;
inline void SetInterruptRequest(bool up) { interrupt_pins.request = up && interrupt_pins.has_source; }
void DeliverRequestedInterrupts();
inline void DeliverInterrupts() {
  if (interrupt_pins.flag && interrupt_pins.request && !interrupt_pins.delivering)
    DeliverRequestedInterrupts();
}

void CpuStartup();

}  // namespace pc
