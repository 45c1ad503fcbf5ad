// Where the caller is, and the line that the door's port gets for it.
#pragma once

#include <termios.h>

#include <string>

#include "kit/records.h"
#include "tools/doorfile/callfiles.h"
#include "tools/logondoor-run/options.h"

namespace launcher {

struct Wiring {
  std::string line;         // VPC_COMn's value; "" for a local call
  int com = 1;              // n
  int caller_fd = -1;       // the caller's descriptor here, for a message before the door
  // A terminal that the BBS handed over (as the caller's line, or as
  // standard input). The door's line makes it raw and puts its settings
  // back at its end, which it reaches without this program too (killed
  // outright, this program is a hang-up to the door); this program puts
  // them back once more after a door that was itself killed outright.
  int terminal_fd = -1;
  termios terminal_saved{};
  int terminal_exclusive = 0;  // TIOCGEXCL: the door's tty: line makes it exclusive
  bool stdio_terminal = false;  // the caller is on standard I/O, and standard input is a terminal
  bool screen_off = false;  // the caller's line is the device the local screen would use
};

// The wiring for the call, or false with `error` (the drop file's line or
// the option, and which option would serve).
bool WireCaller(const doorfile::CallFile& call, bool door32, const Options& options, Wiring& wiring,
                std::string& error);

// The drop file's remote-call fields as the wiring has them: a local-kind
// file whose caller is on standard I/O is a remote call on the door's port.
void MatchDropFile(const Wiring& wiring, kit::DoorInfo& drop);

// The settings of standard input that is the caller's terminal, before the
// door, and put back after it.
void NoteTerminal(Wiring& wiring);
void RestoreTerminal(const Wiring& wiring);

// The door plays on this program's controlling terminal: a local logon, or
// a caller whose terminal it is (after NoteTerminal).
bool PlaysOnTerminal(const Wiring& wiring);

// One line to the caller, when the caller is on a socket or standard I/O
// (`wiring` null: as far as the options and standard input tell).
void TellCaller(const Wiring* wiring, const Options& options, const std::string& message);

}  // namespace launcher
