// A resident FOSSIL driver on INT 14h for every COM port that has a line.
// DX = 0 is COM1. Each port has input and output buffers of its own between
// the program and the line; the driver moves bytes between them and the
// line whenever the program touches the PC, and flushes output on its own
// when the program waits. It outlives the program: at program end what its
// output buffer holds keeps going out before the lines close.
#pragma once

#include <cstdint>

namespace pc {

inline constexpr uint16_t kFossilSignature = 0x1954;
inline constexpr uint8_t kFossilRevision = 5;
inline constexpr uint16_t kFossilBufferSize = 8192;

// Function 03h status, AH.
inline constexpr uint8_t kFossilInputReady = 0x01;
inline constexpr uint8_t kFossilInputOverrun = 0x02;
inline constexpr uint8_t kFossilParityError = 0x04;
inline constexpr uint8_t kFossilFramingError = 0x08;
inline constexpr uint8_t kFossilBreak = 0x10;
inline constexpr uint8_t kFossilOutputRoom = 0x20;
inline constexpr uint8_t kFossilOutputEmpty = 0x40;
inline constexpr uint8_t kFossilTimedOut = 0x80;
// Function 03h status, AL.
inline constexpr uint8_t kFossilAlwaysSet = 0x08;
inline constexpr uint8_t kFossilCarrier = 0x80;
// Function 02h failure: the three low bits of AH all set.
inline constexpr uint8_t kFossilReceiveFailed = 0x87;

// Function 0Fh flow mask.
inline constexpr uint8_t kFlowObeyXoff = 0x01;
inline constexpr uint8_t kFlowRtsCts = 0x02;
inline constexpr uint8_t kFlowSendXoff = 0x08;

// How long the blocking functions wait, and the end-of-program drain.
inline constexpr int64_t kFossilBlockingWaitUs = 30'000'000;
inline constexpr int64_t kFossilEndDrainMs = 5000;

// Reads VPC_FOSSIL and, when on, installs the driver on INT 14h.
void FossilStartup();

}  // namespace pc
