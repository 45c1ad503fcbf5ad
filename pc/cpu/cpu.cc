#include "pc/cpu/cpu.h"

#include <array>

#include "pc/clock/clock.h"
#include "pc/settings/settings.h"

namespace pc {

namespace {

struct CpuState {
  std::array<InterruptHandler, 256> vectors{};
  PendingInterrupt source = nullptr;
};

CpuState cpu;

// Pending hardware interrupts are taken whenever the program's thread meets
// the PC, waits included.
// A device served in a wait may raise its line after this client's turn:
// a request that can be taken is then due at once, so the wait serves
// again and takes it instead of sleeping on with it pending.
class InterruptDelivery : public WaitClient {
 public:
  void Serve(int64_t) override { DeliverInterrupts(); }
  int64_t NextDeadline() const override {
    const InterruptPins& pins = interrupt_pins;
    return pins.flag && pins.request && !pins.delivering ? 0 : INT64_MAX;
  }
};
InterruptDelivery delivery;

// Runs a handler the way INT and a hardware interrupt do: flags saved, the
// interrupt flag cleared, the flags put back on return (IRET).
void RunHandler(uint8_t vector, InterruptHandler handler, Registers& regs) {
  bool saved = interrupt_pins.flag;
  interrupt_pins.flag = false;
  handler(regs);
  interrupt_pins.flag = saved;
  (void)vector;
}

}  // namespace

InterruptHandler GetIntVec(uint8_t vector) { return cpu.vectors[vector]; }

void SetIntVec(uint8_t vector, InterruptHandler handler) { cpu.vectors[vector] = handler; }

void Intr(uint8_t vector, Registers& regs) {
  ServeDevices();
  if (TraceOn()) Trace("int %02Xh ax=%04X bx=%04X cx=%04X dx=%04X", vector, regs.ax, regs.bx, regs.cx, regs.dx);
  if (InterruptHandler handler = cpu.vectors[vector]) RunHandler(vector, handler, regs);
  DeliverInterrupts();
}

bool InterruptsEnabled() { return interrupt_pins.flag; }

InterruptsMasked::InterruptsMasked() : saved_(interrupt_pins.flag) { interrupt_pins.flag = false; }

InterruptsMasked::~InterruptsMasked() {
  interrupt_pins.flag = saved_;
  // sti: what came in while masked is taken now.
  if (saved_) DeliverInterrupts();
}

void SetInterruptSource(PendingInterrupt source) {
  cpu.source = source;
  interrupt_pins.has_source = source != nullptr;
  interrupt_pins.request = source != nullptr;
}

void DeliverRequestedInterrupts() {
  if (!interrupt_pins.flag || cpu.source == nullptr || interrupt_pins.delivering) return;
  interrupt_pins.delivering = true;
  // A handler that never acknowledges its cause must not hang the machine:
  // a burst is bounded, and the rest waits for the next contact.
  for (int served = 0; served < 64; ++served) {
    int vector = cpu.source();
    if (vector < 0) break;
    if (TraceOn()) Trace("irq vector %02Xh", vector);
    Registers scratch;
    if (InterruptHandler handler = cpu.vectors[static_cast<uint8_t>(vector)])
      RunHandler(static_cast<uint8_t>(vector), handler, scratch);
  }
  interrupt_pins.delivering = false;
}

void CpuStartup() {
  cpu = CpuState{};
  interrupt_pins = InterruptPins{};
  AddWaitClient(&delivery);
}

}  // namespace pc
