// The device layer that reaches a port through a FOSSIL driver on INT 14h.
// The driver owns the UART and buffers both ways; this layer keeps no rings
// and installs no interrupt handler.
#pragma once

#include <cstdint>
#include <optional>

#include "comm/port.h"

namespace comm {

// Options bits of a FOSSIL port.
inline constexpr uint16_t kOptFossilWaitForRoom = 0x2000;  // PutChar waits (01h), else 0Bh
inline constexpr uint16_t kOptFossilExactFree = 0x4000;    // BufferInfo gives the exact free count
inline constexpr uint16_t kOptFossilFreeFix = 0x8000;      // one byte short of empty counts as empty
inline constexpr uint16_t FossilOptions = 0xA000;

// Status bits of functions 01h and 03h. AH reads as the UART's line status
// (its 40h, output buffer empty, is kLsrTransmitterEmpty) and AL as its
// modem status (80h is kMsrDcd), so the port routines work unchanged.
inline constexpr uint8_t kFossilAhCharWaiting = 0x01;
inline constexpr uint8_t kFossilAhRoomForOutput = 0x20;
inline constexpr uint8_t kFossilAhTimedOut = 0x80;  // function 01h gave up waiting

// Function 04h's answer in AX.
inline constexpr uint16_t kFossilSignature = 0x1954;

// The layer's operations: every slot but StartTransmit, which the driver
// does by itself; InstallFossilLayer leaves that slot as it was.
extern const DeviceLayerTable FossilLayer;
void InstallFossilLayer();

// The layer's only contact with the driver: INT 14h with the module's one
// register block, which keeps what the driver left in it between calls.
void FossilCall();

// Function 03h for the port: MsrShadow := AL, LsrShadow := AH.
void FossilStatus(PortRec* port);

// The FOSSIL speed code of `baud` (by baud / 10: 300 -> 2 ... 9600 -> 7,
// 19200 -> 0, 38400 -> 1), or nothing for a speed the interface lacks.
std::optional<uint8_t> BaudCode(int32_t baud);
// The speed of a code 0 to 7.
int32_t CodeBaud(uint8_t code);

// Start-up of the FOSSIL module: the driver information block in PC memory,
// then InstallFossilLayer.
void FossilLayerStartup();

}  // namespace comm
