// The PC substitute as a whole. A program's main calls PcStartup first, then
// its modules' start-ups, then its own flow, and ends with pc::Halt.
#pragma once

#include "pc/bios/bios.h"
#include "pc/bus/bus.h"
#include "pc/clock/clock.h"
#include "pc/cpu/cpu.h"
#include "pc/crt/crt.h"
#include "pc/dos/dos.h"
#include "pc/mem/mem.h"
#include "pc/pic/pic.h"
#include "pc/rt/files.h"
#include "pc/rt/rt.h"
#include "pc/rt/str.h"
#include "pc/settings/settings.h"
#include "pc/uart/uart.h"

namespace pc {

// Reads every VPC_* setting (a bad one ends the process with status 2 before
// the program's code runs) and starts the PC's parts in order.
void PcStartup(int argc, char** argv);

}  // namespace pc
