// A call that no BBS prepared (a guest on a telnet port that the system's
// socket activation serves): the DOOR32.SYS a BBS of today would write for
// a telnet caller on the door's standard input and output, so that the call
// goes the way every other call goes from there.
#pragma once

#include <optional>
#include <string>

namespace logondoor_run {

struct Guest {
  std::string name = "Guest";
  int minutes = 10;  // the time the caller has
  int node = 1;
  std::string board;  // the BBS name line; empty leaves the home's
};

// The drop file's text, or nothing with `error` when the name holds a
// control character (which would end its line early).
std::optional<std::string> GuestDoor32(const Guest& guest, std::string& error);

// What a caller who finds every node busy reads before the connection
// closes.
std::string BusyLine(int nodes);

// logondoor-run's options for such calls.
struct GuestOptions {
  bool on = false;  // --guest [NAME]
  Guest guest;
  bool node_auto = false;  // --node auto
  int nodes = 4;           // --nodes N
  std::string run_dir;     // --run-dir DIR
};

// Takes the guest option at argv[i] and its value, moving `i` past them;
// false when argv[i] is not one. A bad value leaves `error` set.
bool TakeGuestOption(int argc, char** argv, int& i, GuestOptions& options, std::string& error);

// Readies a guest call: its node (the first free one with --node auto,
// held until this process ends; else `given_node`, or 1) and its drop
// file. False when the call ends here, with its `status`: every node busy
// (the caller told so on standard output, status 0) or a run directory
// that cannot be used (1); standard error has a line either way.
bool PrepareGuestCall(GuestOptions& options, int given_node, std::string& door32, int& status);

}  // namespace logondoor_run
