// The serial layer as a whole, for the programs' mains.
#pragma once

#include "comm/fossil_layer.h"
#include "comm/modem.h"
#include "comm/port.h"
#include "comm/support.h"
#include "comm/timer.h"
#include "comm/uart_layer.h"

namespace comm {

// Runs the serial modules' start-ups in their fixed order: support,
// registry, FOSSIL layer, UART layer, timer.
void CommStartup();

}  // namespace comm
