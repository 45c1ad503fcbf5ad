// Where this program's own messages go (a call refused and why, a log that
// cannot be written, a caller whose time ran out): they are for the sysop,
// never for the caller. Standard error is the sysop's unless it is the
// caller's connection: a classic inetd hands the connection over as
// descriptors 0, 1 and 2, so that every line written there would land on
// the caller's screen. Then, and for a guest call started from a terminal
// (nobody watches the show there, and every call would write over it),
// the messages go to the call log and the system log instead.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace launcher {

// Where messages go from here on: standard error is the caller's when it
// is one of `caller_fds` or the same file as one. `spare_terminal`: a
// terminal on standard error is not written to either (a guest call whose
// caller is elsewhere). Until this is called, standard error is taken for
// the caller's when it is the socket on standard input or output.
void StartReport(const std::vector<int>& caller_fds, bool spare_terminal);

// Whether messages reach standard error; when not, the door's standard
// error is read by this program (ReportDoorLines) and goes the same way.
bool ReportsOnStderr();

// Where the call log takes a message, once the call knows its log; until
// then a message that cannot go to standard error goes to the system log
// alone.
void SetReportLog(std::function<void(const std::string&)> log);

// "logondoor-run: MESSAGE" on standard error, else MESSAGE in the call log
// and the system log.
void Report(const std::string& message);
// The same where the call log has the message already (or is what failed):
// standard error, else the system log alone.
void ReportBesideLog(const std::string& message);

// The door's standard error as this program reads it: bytes as they come,
// each whole line reported beside the log ("door: LINE"); Finish reports
// what is left.
class DoorLines {
 public:
  void Take(const char* bytes, size_t size);
  void Finish();

 private:
  std::string pending_;
};

}  // namespace launcher
