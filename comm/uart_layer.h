// The device layer that drives an 8250/16450/16550 UART directly through
// its registers and its IRQ line: the port tables, detection and FIFO
// control, opening and closing with the UART's state saved and written
// back, line control, and the interrupt service with its rings and flow
// control.
#pragma once

#include <array>
#include <cstdint>

#include "comm/port.h"

namespace comm {

// What DetectUart finds.
enum class UartKind : uint8_t { kNone = 0, k8250B = 1, k16450 = 2, k16550 = 3, k16550A = 4 };
extern const std::array<const char*, 5> UartKindLabel;
extern const std::array<const char*, 5> ParityLabel;

// Where each port number (ComNum 0 to 7) is wired.
struct ComEntry {
  uint16_t Base;
  uint8_t Irq;
  uint8_t Vector;
  friend bool operator==(const ComEntry&, const ComEntry&) = default;
};
extern std::array<ComEntry, 8> ComTable;

// How Open places COM3 and COM4: 0 the PS/2 set, 1 the ISA set, 2 the PS/2
// set on a PS/2 machine, else the ISA set; 3 (or any other value) keeps the
// table as it is.
extern uint8_t Com34Mapping;

UartKind DetectUart(uint16_t base, bool full_test);
// Bits 7 and 6 of IIR both set: a working FIFO is on.
bool FifoEnabled(uint16_t base);
void SetFifo(uint16_t base, bool enable, uint8_t trigger);
bool IsPs2Machine();

// A UART's state by base address; the vector is the one in force for the
// first ComTable entry with this base.
void SaveUartState(uint16_t base, UartState& state);
// Writes it back and puts its vector in force for every ComTable entry
// with this base.
void WriteUartState(uint16_t base, const UartState& state);

// The transmit side, at interrupt level or with interrupts masked.
void StartTransmitNow(PortRec* port);
void SendByteDirect(PortRec* port, uint8_t byte);

// The interrupt entries, 1 to 8: entry k serves PortRegistry entry k.
inline constexpr int kUartEntries = 8;
extern const std::array<pc::InterruptHandler, kUartEntries + 1> UartEntry;
// Entry k is taken by an open port.
extern std::array<bool, kUartEntries + 1> UartEntryInUse;

extern const DeviceLayerTable UartLayer;
void InstallUartLayer();

// Start-up of the UART module: the tables at their starting values, the
// layer in force, every interrupt entry free.
void UartLayerStartup();

}  // namespace comm
