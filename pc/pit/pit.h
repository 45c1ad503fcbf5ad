// The 8253 timer's channel 0 as port 40h shows it: the live count of the
// square wave the BIOS programs (mode 3), running down from 65536 by 2 at
// each 1193182 Hz clock of PC time, low byte and high byte on alternate
// reads (a latch command at 43h holds a count for the next pair).
#pragma once

#include <cstdint>

namespace pc {

inline constexpr uint16_t kPitBasePort = 0x40;
inline constexpr double kPitHz = 1193182.0;

// Channel 0's count at this moment, 0 standing for 65536.
uint16_t PitCount();

void PitStartup();

}  // namespace pc
