// Running logondoor for one call: its environment, its process, the
// signals the BBS sends, the caller's time.
#pragma once

#include <string>
#include <vector>

#include "tools/logondoor-run/wiring.h"

namespace launcher {

struct DoorCommand {
  std::string work;       // the working directory: drive C
  int digit = 1;          // the door's -N
  double time_limit_s = 0;  // 0: none
  bool on_terminal = false;  // the door plays on this program's terminal (PlaysOnTerminal)
  // The door's standard error is read here and reported line by line
  // (report.h), where this program's own is not for the door to write on.
  bool report_door_stderr = false;
};

// The door's levels for a hang-up (its carrier lost) and a break.
inline constexpr int kHangUpLevel = 99;
inline constexpr int kBreakLevel = 255;

// Who hung the door up, when it was.
enum class HangUp {
  kNone,
  kSignal,    // a SIGHUP sent to this program (the BBS, the system)
  kTerminal,  // the terminal the door plays on hung up (or the kernel said so to this session's leader)
  kTimeLimit,  // the caller's time ran out
};

struct DoorEnd {
  int status = 0;         // the error level, or 128 + the signal that ended it
  int signal = 0;         // the signal that ended it, or 0
  bool time_up = false;   // the caller's time ran out and the door was hung up
  HangUp hang_up = HangUp::kNone;
};

// The door's environment: this one's, less its own PC wiring, plus drive C
// and the caller's line.
std::vector<std::string> DoorEnvironment(const DoorCommand& command, const Wiring& wiring);

// Runs the door and waits for its end. False with `error` when it could
// not be started.
bool RunDoor(const DoorCommand& command, const std::vector<std::string>& env, DoorEnd& end, std::string& error);

}  // namespace launcher
