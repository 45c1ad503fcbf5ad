// A line on the host's descriptors: the transport under a line's filters.
#pragma once

#include <termios.h>

#include <memory>

#include "pc/line/line.h"

namespace pc {

// What a transport was opened as.
struct HostFds {
  int in = -1;
  int out = -1;
  bool socket = false;
  bool own_in = true;  // close at the end
  bool own_out = true;
  bool tty_device = false;
  bool pty_master = false;
  int restore_in_flags = -1;
  int restore_out_flags = -1;
};

// Line `index` (COM index + 1) on `fds`; `connected`: the call is up.
std::unique_ptr<Line> NewHostLine(int index, LineSettings settings, HostFds fds, bool connected);

// A terminal that a line makes a serial line of (a tty: device, or stdio
// on a terminal) belongs to the BBS or the system: its settings as they came
// go back when the line closes, which every end through the exit chain
// does, a hang-up included (the launcher killed outright is one), and also
// at an end that cannot wait for the chain (GiveTerminalsBack). Indexed by
// line. A tty: device is made exclusive while the line has it; one that the
// BBS handed over is still open there, so it would stay exclusive after the
// program, and the BBS's next open of it by name would fail (EBUSY).
bool KeepTerminal(int index, int fd, bool made_exclusive);
// The settings kept for line `index`, as they came.
const termios& KeptTerminalSettings(int index);
void GiveTerminalsBack();

// SIGHUP is the BBS saying that the caller is gone, whatever the line:
// every line loses its carrier. HangupStartup forgets an earlier one.
void HangupStartup();
void InstallHangupHandler();

}  // namespace pc
