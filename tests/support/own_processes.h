// Signals for the processes a test started, and nothing else.
//
// A test that keeps a child's pid in a variable can send a signal after the
// child has ended and been reaped: the variable may hold -1 by then (and
// kill(-1) reaches every process the tester may signal), or the number may
// already belong to some other process. These refuse a pid <= 0 and any
// process that is not this process's own descendant at the moment the
// signal goes; nothing is sent then and the answer is false.
//
//   e2e::SignalOwn(door_pid, SIGHUP);        // the door, if it still runs
//   e2e::SignalOwnGroup(launcher, SIGKILL);  // the group the launcher made
#pragma once

#include <sys/types.h>

#include <vector>

namespace e2e {

// To `pid`, when it is a live process started by this one or by one of its
// descendants (a child not yet reaped counts; an orphan taken by some other
// reaper does not).
bool SignalOwn(pid_t pid, int signal_number);

// The processes `pid` started, and theirs, as the kernel lists them.
std::vector<pid_t> Descendants(pid_t pid);

// To the process group that `leader` leads, when `leader` is this process's
// own child, not yet reaped, that made the group itself: while the leader is
// unreaped its number cannot be a new process's, so neither can the group's.
bool SignalOwnGroup(pid_t leader, int signal_number);

// For the `main` of an end-to-end test program, before anything else: runs
// the rest of the program in a PID namespace of its own (with its own
// /proc), so that a stray signal the tests send reaches nothing outside
// them. Where the machine does not allow one (no privilege, no user
// namespaces) the program simply goes on as it is. A reaper is the
// namespace's first process; everything left in it ends when the tests do.
void RunInPidNamespaceOfItsOwn(char** argv);

}  // namespace e2e
