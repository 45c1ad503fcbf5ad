// The BIOS services: INT 10h (video), 15h (system services, time-slice
// release), 2Fh (multiplex, time-slice release). BiosStartup puts them in the
// vector table.
#pragma once

namespace pc {

void BiosStartup();

}  // namespace pc
