// The serial ports' UARTs: register-level models of the 8250B, 16450, 16550
// and 16550A at any base address, each with the line of VPC_COMn behind it.
// The models drive their IRQ lines on the 8259 pair; the programs reach them
// only through port I/O.
#pragma once

#include <cstdint>

#include "pc/line/line.h"

namespace pc {

// Register offsets from the base address.
inline constexpr uint16_t kUartData = 0;      // RBR / THR; DLL with DLAB
inline constexpr uint16_t kUartIer = 1;       // DLM with DLAB
inline constexpr uint16_t kUartIir = 2;       // read
inline constexpr uint16_t kUartFcr = 2;       // write
inline constexpr uint16_t kUartLcr = 3;
inline constexpr uint16_t kUartMcr = 4;
inline constexpr uint16_t kUartLsr = 5;
inline constexpr uint16_t kUartMsr = 6;
inline constexpr uint16_t kUartScratch = 7;
inline constexpr uint16_t kUartPorts = 8;

inline constexpr uint8_t kIerReceived = 0x01;
inline constexpr uint8_t kIerTransmitEmpty = 0x02;
inline constexpr uint8_t kIerLineStatus = 0x04;
inline constexpr uint8_t kIerModemStatus = 0x08;

inline constexpr uint8_t kIirNoInterrupt = 0x01;
inline constexpr uint8_t kIirCauseMask = 0x0F;
inline constexpr uint8_t kIirLineStatus = 0x06;
inline constexpr uint8_t kIirReceived = 0x04;
inline constexpr uint8_t kIirTimeout = 0x0C;
inline constexpr uint8_t kIirTransmitEmpty = 0x02;
inline constexpr uint8_t kIirModemStatus = 0x00;
inline constexpr uint8_t kIirFifoPresent = 0x80;
inline constexpr uint8_t kIirFifoUsable = 0x40;

inline constexpr uint8_t kFcrEnable = 0x01;
inline constexpr uint8_t kFcrClearReceive = 0x02;
inline constexpr uint8_t kFcrClearTransmit = 0x04;
inline constexpr uint8_t kFcrTriggerMask = 0xC0;

inline constexpr uint8_t kLcrWordLengthMask = 0x03;
inline constexpr uint8_t kLcrTwoStopBits = 0x04;
inline constexpr uint8_t kLcrParityOn = 0x08;
inline constexpr uint8_t kLcrEvenParity = 0x10;
inline constexpr uint8_t kLcrStickParity = 0x20;
inline constexpr uint8_t kLcrBreak = 0x40;
inline constexpr uint8_t kLcrDlab = 0x80;

inline constexpr uint8_t kMcrDtrBit = 0x01;
inline constexpr uint8_t kMcrRtsBit = 0x02;
inline constexpr uint8_t kMcrOut1Bit = 0x04;
inline constexpr uint8_t kMcrOut2Bit = 0x08;
inline constexpr uint8_t kMcrLoopBit = 0x10;

inline constexpr uint8_t kLsrDataReady = 0x01;
inline constexpr uint8_t kLsrOverrun = 0x02;
inline constexpr uint8_t kLsrParityError = 0x04;
inline constexpr uint8_t kLsrFramingError = 0x08;
inline constexpr uint8_t kLsrBreak = 0x10;
inline constexpr uint8_t kLsrThrEmpty = 0x20;
inline constexpr uint8_t kLsrTsrEmpty = 0x40;   // THR and shift register empty
inline constexpr uint8_t kLsrFifoError = 0x80;

inline constexpr uint8_t kMsrDeltaCts = 0x01;
inline constexpr uint8_t kMsrDeltaDsr = 0x02;
inline constexpr uint8_t kMsrRiEnded = 0x04;
inline constexpr uint8_t kMsrDeltaDcd = 0x08;
inline constexpr uint8_t kMsrCtsBit = 0x10;
inline constexpr uint8_t kMsrDsrBit = 0x20;
inline constexpr uint8_t kMsrRiBit = 0x40;
inline constexpr uint8_t kMsrDcdBit = 0x80;

// The divisor latch counts from this clock: speed = 115200 / divisor.
inline constexpr uint32_t kUartClock = 115200;

// Where COMn (1 to 8) sits on this machine, as the BIOS finds the ports
// of the ISA set; VPC_MACHINE=ps2 moves COM3 and COM4 to the PS/2 set.
struct ComAddress {
  uint16_t base;
  int irq;
};
ComAddress ComPortAddress(int n);

// Start-up: a model of the kind `uart=` names for every COMn that has a
// line, at its address, as a BBS leaves it for a door (DTR, RTS and OUT2
// on, 8N1 at the line's speed, interrupts off, FIFO off), and COM1 to COM4
// in the BIOS data area. Needs LineStartup, PicStartup and BiosStartup
// before it.
void UartStartup();

}  // namespace pc
