// logondoor: the logon door. The BBS starts it on a node when a caller has
// connected:  logondoor -N<node> [-A] [-C] [-D] [-L] [-T] [-Q] [-?]
#include "comm/comm.h"
#include "door/logon.h"
#include "kit/kit.h"
#include "pc/pc.h"
#include "terminal/local_terminal.h"

int main(int argc, char** argv) {
  // Lowest first: console, local terminal, the serial layer (support,
  // registry, FOSSIL, UART, timer), the kit, the door.
  pc::PcStartup(argc, argv);
  terminal::LocalTerminalStartup();
  comm::CommStartup();
  kit::KitStateStartup();
  door::LogonStartup();
  door::RunLogonDoor();
}
