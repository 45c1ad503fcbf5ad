// The host's signals, owned in one place.
//
// SignalsStartup blocks SIGINT, SIGTERM, SIGQUIT and SIGHUP in the program's
// thread before any helper thread exists, so every thread inherits the mask,
// and one watcher thread takes them with sigwait. Nothing then runs inside a
// signal handler: listeners are ordinary code on the watcher thread, and the
// program's thread learns of a signal at its next contact with the PC.
//
// SIGINT, SIGTERM and SIGQUIT are the PC's Ctrl-Break: the program stops
// with exit code 255 at its next contact, through the exit chain, so that
// what a program writes back at its end (door files, the port) is not lost.
// A second one while the program is ending ends the process at once, after
// the emergency work (the terminal is given back).
//
// SIGFPE on the program's thread (an integer division by zero) is run-time
// error 200. SIGPIPE is ignored: a write whose reader has gone fails where
// it is made.
//
// SIGHUP is told to its listeners (the screen's terminal, the lines); each
// decides whether the hang-up is its own. One that ended a call (a line had
// its carrier) says so; a hang-up that ended no call is a break like the
// others, so a program waiting at a terminal that has gone away ends. A
// program still running 5 s after a hang-up that ended a call gets a break
// as well: one that never looks at its carrier (a UART whose interrupt
// never comes) must not hold the node.
//
// SIGXFSZ is ignored as SIGPIPE is: a write past the file-size limit fails
// where it is made, as on a full disk, and the program ends through its own
// error path rather than at once with the terminal left raw.
#pragma once

namespace pc {

inline constexpr int kBreakExitCode = 255;

// A listener runs on the watcher thread: it may set atomics, write to a
// descriptor and call NotifyEvent, nothing more. It answers whether the
// hang-up ended a call.
using SignalListener = bool (*)(int signal_number);
void AddHangUpListener(SignalListener listener);

// Work for an end that cannot wait for the exit chain: async-signal-safe
// calls only (write, tcsetattr).
void AtEmergencyEnd(void (*work)());

// A break (SIGINT, SIGTERM, SIGQUIT) is waiting to be acted on.
bool BreakPending();

// A break that no signal brought: the PC's own word that the program must
// stop (a call ended on a line that it never opened). Any thread may ask;
// unlike a second signal, asking again never ends the process at once.
void RequestBreak();

// How long a program may run on after a hang-up that ended a call.
inline constexpr int kHangUpGraceMs = 5000;

void SignalsStartup();

}  // namespace pc
