// The two 8259A interrupt controllers as a BIOS leaves them: the master at
// 20h/21h with vectors 08h-0Fh, the slave at A0h/A1h with vectors 70h-77h,
// cascaded on the master's IRQ 2; edge-triggered inputs, fixed priority,
// non-specific EOI. Devices drive their IRQ lines; the CPU takes the
// acknowledged vector at its next contact with the interrupt flag set.
#pragma once

#include <cstdint>

namespace pc {

// Ports.
inline constexpr uint16_t kPicMasterCommand = 0x20;
inline constexpr uint16_t kPicMasterMask = 0x21;
inline constexpr uint16_t kPicSlaveCommand = 0xA0;
inline constexpr uint16_t kPicSlaveMask = 0xA1;

// Command words written to the command port.
inline constexpr uint8_t kPicEoi = 0x20;           // OCW2 non-specific EOI
inline constexpr uint8_t kPicReadIrr = 0x0A;       // OCW3
inline constexpr uint8_t kPicReadIsr = 0x0B;       // OCW3

inline constexpr int kPicCascadeIrq = 2;

// Drives IRQ line `irq` (0 to 15). A rising edge sets the line's request
// once; a level that stays up gives no new request. Other numbers are
// ignored: they have no controller.
void SetIrqLine(int irq, bool up);

// The vector the pair would hand the CPU now, or -1; for tests.
int PicPendingVector();

// Start-up: both chips in the BIOS's state, timer, keyboard and cascade
// unmasked, every other line masked; the pair becomes the CPU's source of
// hardware interrupts. Needs CpuStartup before it.
void PicStartup();

}  // namespace pc
