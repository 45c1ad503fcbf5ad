#include "comm/comm.h"

namespace comm {

void CommStartup() {
  SupportStartup();
  RegistryStartup();
  FossilLayerStartup();
  // The UART layer's start-up comes here: it writes all 29 slots, so the
  // table then holds the UART layer, and readies its interrupt entries.
  TimerStartup();
}

}  // namespace comm
