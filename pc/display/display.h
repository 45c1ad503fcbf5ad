// Where graphics frames go (VPC_VIDEO): a window, the console's terminal in
// half-block cells, or nowhere; and VPC_VIDEO_DUMP, the last graphics frame
// as a PNG. A frame is taken at each vertical retrace. While graphics show
// on the terminal the console waits, and draws its screen again when text
// comes back.
#pragma once

#include <string>

#include "pc/vga/vga.h"

namespace pc {

// The frame as a PNG at the mode's own size, one pixel each.
bool WriteFramePng(const std::string& path, const VgaFrame& frame);

// After CrtStartup and VgaStartup: reads the settings; `sdl` opens SDL's
// video now, so that a missing display stops the program before it runs.
void DisplayStartup();

}  // namespace pc
