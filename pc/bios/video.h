// The video services of INT 10h that the VGA brings: mode sets, the DAC
// block load, the font pointers, write string, display combination.
#pragma once

#include "pc/cpu/cpu.h"

namespace pc {

// Handles the call and returns true when it is one of these services.
bool VideoService(Registers& regs);

void VideoStartup();

}  // namespace pc
