#include "comm/comm.h"

namespace comm {

void CommStartup() {
  SupportStartup();
  RegistryStartup();
  FossilLayerStartup();
  // It writes all 29 slots, so the table then holds the UART layer.
  UartLayerStartup();
  TimerStartup();
}

}  // namespace comm
