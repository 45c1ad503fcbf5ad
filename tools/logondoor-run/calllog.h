// The call log: one line per call, for a sysop whose BBS shows nothing of a
// door's standard error.
#pragma once

#include <string>

namespace launcher {

// Appends "TIME node N user NAME: OUTCOME" to `path` (node -1: not known
// yet, shown as "?"). A log that cannot be
// written is reported once (report.h); the call goes on.
void LogCall(const std::string& path, int node, const std::string& user_cp437, const std::string& outcome);

}  // namespace launcher
