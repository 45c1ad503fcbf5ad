// Nodes for calls that no BBS numbered (guest calls on a telnet port that
// the system's socket activation serves): the first free node of 1 to N,
// held by a lock on a file in the run directory for as long as the process
// lives, so a killed call frees its node with no one to clean up.
//
// No address holds more than its share: each held node's lock file names
// the address that holds it, and a call counts them and takes its node in
// one step under a lock on the whole run directory, so calls that start at
// once from one address cannot all slip under the limit together.
#pragma once

#include <optional>
#include <string>

#include "tools/logondoor-run/caller_address.h"

namespace launcher {

// Where the node locks live: `given` (--run-dir) when not empty, else
// $RUNTIME_DIRECTORY (systemd's RuntimeDirectory=, shared by every call of
// the unit), else $XDG_RUNTIME_DIR/logondoor, else /tmp/logondoor-<uid>.
std::string RunDirectory(const std::string& given);

// Makes `dir` (mode 0700) when it is missing. One that is there must be a
// directory owned by this user that no one else may write in, since
// another user's files there could hold every node or turn the log; not a
// link, unless the system made it (root's: systemd gives the runtime
// directory of a DynamicUser= unit as a link into /run/private); and not
// the home or inside it, which guest calls only read.
bool PrepareRunDirectory(const std::string& dir, const std::string& home, std::string& error);

struct HeldNode {
  int node = 0;
  int fd = -1;  // holds the lock; closed, or the process ended, frees it
};

// The most nodes one address may hold when the command line does not say:
// a quarter of them, so that one address (or three) never holds them all.
int DefaultPerAddress(int nodes);

enum class TurnedAway { kNone, kAllBusy, kAddressFull };

// The first node of 1 to `count` that no live process holds, locked
// (node<N>.lock in `dir`, which then holds this process's id and the
// caller's address). Nothing, with `why`, when every node is held or when
// `caller`'s address already holds `per_address` of them (a caller with no
// address is not limited). False with `error` when a lock file cannot be
// opened.
bool TakeFreeNode(const std::string& dir, int count, int per_address, const std::optional<CallerAddress>& caller,
                  std::optional<HeldNode>& held, TurnedAway& why, std::string& error);

}  // namespace launcher
