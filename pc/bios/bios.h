// The BIOS services: INT 10h (video), 15h (system services, time-slice
// release), 2Fh (multiplex, time-slice release). BiosStartup puts them in the
// vector table.
#pragma once

namespace pc {

// VPC_MACHINE: which PC the BIOS says it is, by its model byte at F000:FFFE
// and the system configuration table of INT 15h AH = C0h.
enum class Machine { kAt, kPs2, kXt };
Machine PcMachine();

// Reads VPC_MACHINE, writes the model byte and the configuration table, and
// puts the services in the vector table.
void BiosStartup();

}  // namespace pc
