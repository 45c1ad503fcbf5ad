// Transports to the caller: what VPC_COMn wires a serial port to.
#pragma once

namespace pc {

// Reads VPC_COM1 ... VPC_COM8 and brings up their lines.
void LineStartup();

}  // namespace pc
