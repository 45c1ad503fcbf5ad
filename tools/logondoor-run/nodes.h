// Nodes for calls that no BBS numbered (guest calls on a telnet port that
// the system's socket activation serves): the first free node of 1 to N,
// held by a lock on a file in the run directory for as long as the process
// lives, so a killed call frees its node with no one to clean up.
#pragma once

#include <optional>
#include <string>

namespace launcher {

// Where the node locks live: `given` (--run-dir) when not empty, else
// $RUNTIME_DIRECTORY (systemd's RuntimeDirectory=, shared by every call of
// the unit), else $XDG_RUNTIME_DIR/logondoor, else /tmp/logondoor-<uid>.
// Never the home, which guest calls only read.
std::string RunDirectory(const std::string& given);

// Makes `dir` (mode 0700) when it is missing. One that is there (or that a
// link names) must be a directory owned by this user and writable by no
// one else, since another user's files there could hold every node.
bool PrepareRunDirectory(const std::string& dir, std::string& error);

struct HeldNode {
  int node = 0;
  int fd = -1;  // holds the lock; closed, or the process ended, frees it
};

// The first node of 1 to `count` that no live process holds, locked
// (node<N>.lock in `dir`, which then holds this process's id); nothing
// when all are held. False with `error` when a lock file cannot be opened.
bool TakeFreeNode(const std::string& dir, int count, std::optional<HeldNode>& held, std::string& error);

}  // namespace launcher
