// A resident FOSSIL driver on INT 14h for every COM port that has a line.
#pragma once

namespace pc {

// Reads VPC_FOSSIL and installs the driver.
void FossilStartup();

}  // namespace pc
