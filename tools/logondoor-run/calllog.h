// The call log: one line per call, for a sysop whose BBS shows nothing of a
// door's standard error; and the callers turned away before a node, folded
// into a line a minute however many there are.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "tools/logondoor-run/caller_address.h"
#include "tools/logondoor-run/nodes.h"

namespace launcher {

struct CallRecord {
  int node = -1;  // -1: not known yet, shown as "?"
  std::string user_cp437;
  std::string outcome;            // "error level 0, shown to the end", "not started: ..."
  std::optional<double> seconds;  // how long the call took, once it ran
  std::optional<CallerAddress> from;
  std::string told;  // what the launcher told the sysop for this call, each after "; "
};

// Appends "TIME node N user NAME: OUTCOME, after S s, from ADDRESS port P; TOLD"
// to `path`. A log that cannot be written is reported once (report.h); the
// call goes on.
void LogCall(const std::string& path, const CallRecord& call);

// A caller turned away at `now` (`why`; `reason` says it for the log).
// The first in a minute is a line of its own at once; the rest are counted
// in `fold_path` (under a lock, since each is a process of its own) and
// written as one line with how many and from how many addresses by the
// first turn-away or FlushTurnedAway a minute or more after the last line.
void LogTurnedAway(const std::string& path, const std::string& fold_path, const std::optional<CallerAddress>& from,
                   TurnedAway why, const std::string& reason, time_t now);
void FlushTurnedAway(const std::string& path, const std::string& fold_path, time_t now);

}  // namespace launcher
