// A call that no BBS prepared (a guest on a telnet port that the system's
// socket activation serves): the DOOR32.SYS a BBS of today would write for
// a telnet caller on the door's standard input and output, so that the call
// goes the way every other call goes from there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/logondoor-run/caller_address.h"

namespace launcher {

struct Guest {
  std::string name = "Guest";
  int minutes = 10;  // the time the caller has
  int node = 1;
  // The drop file's BBS name, which a home whose configuration names no
  // board shows (--board-name overrides it).
  std::string board;
};

// The drop file's text, or nothing with `error` when the name or the board
// holds a control character (which would end its line early).
std::optional<std::string> GuestDoor32(const Guest& guest, std::string& error);

// What a caller who finds every node busy reads before the connection
// closes.
std::string BusyLine(int nodes);

// What a guest refused for the board's own fault (a home, run directory or
// configuration that cannot serve) reads: it names nothing of this machine;
// the log says why.
inline constexpr const char* kCannotTakeCallsLine = "This board cannot take calls just now.";

// What a guest whose time ran out reads after the door has ended: colours
// back to the terminal's own, then a plain line.
inline constexpr const char* kTimeUpText = "\x1b[0m\r\nYour time is up; call again soon.\r\n";

// `text` to the caller on `fd` (a socket or terminal that this program
// holds once the door has ended, or before it starts), then the call's
// end: a caller who does not read cannot hold this program, and what the
// caller sent meanwhile is read first, so that the close does not reset
// the connection before the caller has read the line.
void TellGuestAndLetGo(int fd, std::string_view text);

// What a caller reads whose address already holds its share of the nodes.
std::string AddressFullLine();

// logondoor-run's options for such calls.
struct GuestOptions {
  bool on = false;  // --guest [NAME]
  Guest guest;
  bool node_auto = false;  // --node auto
  int nodes = 4;           // --nodes N
  int per_address = 0;     // --per-address N; 0: DefaultPerAddress
  std::string run_dir;     // --run-dir DIR
  bool proxy = false;      // --proxy: a balancer's connection, its PROXY header first
  // The caller's address, as PrepareGuestCall found it; nothing for a
  // caller on no network socket.
  std::optional<CallerAddress> caller;
};

// Takes the guest option at argv[i] and its value, moving `i` past them;
// false when argv[i] is not one. A bad value leaves `error` set.
bool TakeGuestOption(int argc, char** argv, int& i, GuestOptions& options, std::string& error);

struct Options;

// The board a guest calls when nothing else names it: this machine's host
// name, or empty when it has none that a drop file's line can hold.
std::string HostBoardName();

// Readies a guest call: its node (the first free one with --node auto,
// held until this process ends; else --node, or 1), its drop file, and the
// options such a call implies: the caller on standard input and output as
// telnet (unless --io says otherwise), the session the door's own, the home only read (no count; the
// log in $LOGS_DIRECTORY, systemd's LogsDirectory=, else in the run
// directory, unless --log names one). False when the call ends here, with
// its `status`: every node busy or the caller's address holding its share
// (the caller told so on standard output, the log told too, status 0), a
// run directory that cannot be used (1) or a bad name (2); standard error
// has a line either way.
bool PrepareGuestCall(Options& options, std::string& door32, int& status);

}  // namespace launcher
