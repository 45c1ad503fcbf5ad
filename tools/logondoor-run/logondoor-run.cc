// logondoor-run: logondoor as a door of the BBS packages of today, which
// write DOOR32.SYS or DOOR.SYS and hand the door the caller's connection
// (an inherited socket or terminal, standard input and output, or a port
// of their own to connect back to).
//
// It makes the door files in a private working directory (from the drop
// file and the home's CORVANE.CF<N> or CORVANE.CF, else a default
// configuration), copies the home's Logon.Ans, CONFER.CFG and BBS.DAT
// there, wires the caller to COM1 (or DOOR.SYS's port), runs logondoor
// beside this program, removes the directory, logs the call and ends with
// the door's error level. A bad command line or drop file is one line on
// standard error and status 2, a home that cannot serve status 1; nothing
// runs and no byte reaches the caller but that line.
//
// The drop file is outside input: its contents only ever fill the fields
// they name. What wires the call (the kind, the handle, the port, the node)
// is checked to be a plain number of its range first.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "pc/dos/dos.h"
#include "tools/doorfile/bridge.h"
#include "tools/doorfile/callfiles.h"
#include "tools/logondoor-run/calllog.h"
#include "tools/logondoor-run/door.h"
#include "tools/logondoor-run/home.h"
#include "tools/logondoor-run/options.h"
#include "tools/logondoor-run/report.h"
#include "tools/logondoor-run/wiring.h"

extern char** environ;

namespace {

using launcher::Options;

using launcher::Report;

int Usage(const std::string& message) {
  if (launcher::ReportsOnStderr()) {
    std::fprintf(stderr, "logondoor-run: %s\n%s", message.c_str(), launcher::kUsage);
  } else {
    // The command line is the board's: its caller learns no more than that.
    Report(message);
    launcher::TellGuestAndLetGo(STDOUT_FILENO, std::string(launcher::kCannotTakeCallsLine) + "\r\n");
  }
  return 2;
}

const doorfile::Assignment* Find(const doorfile::CallFile& call, std::string_view field) {
  for (const doorfile::Assignment& a : call.assignments)
    if (a.field == field) return &a;
  return nullptr;
}

std::string Outcome(const launcher::DoorEnd& end) {
  std::string text = end.signal ? "ended by signal " + std::to_string(end.signal) + " (" + strsignal(end.signal) + ")"
                                : "error level " + std::to_string(end.status);
  // In words for the sysop, where the door's error level says it.
  if (end.time_up) text += ", time up";
  else if (end.hang_up == launcher::HangUp::kTerminal) text += ", the terminal hung up";
  else if (!end.signal && end.status == 0) text += ", shown to the end";
  else if (!end.signal && end.status == 99) text += ", the caller hung up";
  else if (!end.signal && end.status == 255) text += ", broken off";
  return text;
}

// One call, from the drop file to the door's end.
struct Call {
  Options o;
  std::string drop_path;
  bool door32 = false;
  int node = -1;  // the BBS's node, once known
  std::string user;
  std::optional<launcher::Wiring> wiring;
  std::vector<std::string> warnings;  // said as they come, and in the call's log line
  std::optional<launcher::CallerAddress> from;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  std::string LogPath() const {
    if (!o.log_path.empty()) return o.log_path;
    // A guest's log is the run directory's, once that is known.
    if (o.guest.on) return "";
    struct stat st {};
    return stat(o.home.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? o.home + "/logondoor.log" : "";
  }
  void Log(const std::string& outcome, std::optional<double> seconds = std::nullopt) const {
    std::string told;
    for (const std::string& warning : warnings) told += "; " + warning;
    if (std::string path = LogPath(); !path.empty())
      launcher::LogCall(path, {node, user, outcome, seconds, from, told});
  }
  // What the sysop should mend: reported, and on the call's log line.
  void Warn(const std::string& message) {
    launcher::ReportBesideLog(message);
    warnings.push_back(message);
  }
  // Before the door: the reason for the sysop, in the log, and to the
  // caller, whose connection goes back to the BBS after this line. A
  // guest's connection goes nowhere after it, and the reason is the
  // board's: the guest reads that the board cannot take calls.
  int Refuse(int status, const std::string& message) const {
    launcher::ReportBesideLog(message);
    Log("not started: " + message);
    if (o.guest.on) TellGuest(launcher::kCannotTakeCallsLine);
    else launcher::TellCaller(wiring ? &*wiring : nullptr, o, "logondoor-run: " + message);
    launcher::RemoveStaleWorkDirs();
    return status;
  }
  void TellGuest(const std::string& line) const {
    if (o.io != launcher::Io::kLocal) launcher::TellGuestAndLetGo(STDOUT_FILENO, line + "\r\n");
  }
};

// The home's own files are opened as DOS opens them: drive letters are the
// door's, so here a host path is a host path.
void StartDos(int argc, char** argv) {
  std::vector<std::string> drives;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).starts_with("VPC_DRIVE_"))
      drives.emplace_back(std::string_view(*e).substr(0, std::string_view(*e).find('=')));
  for (const std::string& name : drives) unsetenv(name.c_str());
  pc::DosStartup(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  Call c;
  std::string error;
  if (!launcher::ParseOptions(argc, argv, c.o, error)) return Usage(error);
  // A guest is on standard input and output unless played here.
  if (c.o.guest.on) launcher::StartReport({STDIN_FILENO, STDOUT_FILENO}, c.o.io != launcher::Io::kLocal);
  launcher::SetReportLog([&c](const std::string& message) { c.Log(message); });
  // A guest call is the DOOR32.SYS that this program writes for it.
  c.door32 = c.o.doorsys.empty();
  c.drop_path = c.o.guest.on ? "--guest" : c.door32 ? c.o.door32 : c.o.doorsys;
  std::optional<std::string> text;
  if (c.o.guest.on) {
    int status = 0;
    text.emplace();
    if (!launcher::PrepareGuestCall(c.o, *text, status)) {
      if (status != 0) c.TellGuest(launcher::kCannotTakeCallsLine);
      return status;
    }
  } else {
    text = doorfile::ReadWholeFile(c.drop_path, &error);
  }
  c.node = c.o.node;
  if (!text) return c.Refuse(2, error);
  auto call = c.door32 ? doorfile::ParseDoor32(*text, &error) : doorfile::ParseDoorSys(*text, &error);
  if (!call) return c.Refuse(2, c.drop_path + ": " + error);
  if (const doorfile::Assignment* name = Find(*call, "UserName")) c.user = std::get<std::string>(name->value);
  if (c.node < 0) c.node = static_cast<int>(call->node);
  // The node's files are this run's own, so any digit serves the door; the
  // BBS's own number is the drop file's.
  int digit = c.node % 10;

  launcher::Wiring wiring;
  if (!launcher::WireCaller(*call, c.door32, c.o, wiring, error)) return c.Refuse(2, c.drop_path + ": " + error);
  // Nobody watches a guest call at this machine's terminal, and calls at
  // once would draw over each other there: its local screen is off unless
  // the sysop plays it there himself (--io local) or asks by VPC_SCREEN.
  if (c.o.guest.on && !wiring.line.empty()) wiring.screen_off = true;
  c.wiring = wiring;
  if (!c.o.guest.on) launcher::StartReport({wiring.caller_fd, wiring.terminal_fd, wiring.line.starts_with("stdio") ? STDIN_FILENO : -1}, false);
  c.from = c.o.guest.on ? c.o.guest.caller : launcher::PeerAddress(wiring.caller_fd);
  // A package that copies its own socket to the door's terminal names that
  // socket in line 2: the caller is at its other end.
  if (!c.from && !c.o.guest.on && call->handle >= 0 && call->handle <= INT32_MAX)
    c.from = launcher::PeerAddress(static_cast<int>(call->handle));
  if (!launcher::CheckHome(c.o.home, error)) return c.Refuse(1, error);
  std::optional<kit::BbsConfig> base;
  std::string config_path;
  if (!launcher::ReadBaseConfig(c.o.home, c.node, base, error, &config_path)) return c.Refuse(1, error);
  if (std::string dropped = doorfile::ControlNotice(*call); !dropped.empty()) c.Warn(c.drop_path + ": " + dropped);
  // A guest's board is this machine's name by design (--help says so).
  std::string unnamed = launcher::NameTheBoard(*call, base ? &*base : nullptr, c.o.board_name, config_path);
  if (!unnamed.empty() && !c.o.guest.on) c.Warn(unnamed);
  auto files = doorfile::BuildDoorFiles(*call, base ? &*base : nullptr, &error);
  if (!files) return c.Refuse(2, c.drop_path + ": " + error);
  if (std::string cut = doorfile::CutNotice(*files); !cut.empty()) c.Warn(c.drop_path + ": " + cut);
  launcher::MatchDropFile(wiring, files->drop);
  files->drop.SetNumber(kit::door_info_fields::NodeNr, c.node);

  launcher::DoorCommand command;
  command.digit = digit;
  command.time_limit_s = launcher::TimeLimitSeconds(c.o, *call);
  if (!launcher::MakeWorkDir(command.work, error)) return c.Refuse(1, error);
  std::vector<std::string> env = launcher::DoorEnvironment(command, wiring);
  if (!doorfile::WriteDoorFiles(*files, command.work, digit, &error)) {
    launcher::RemoveDir(command.work);
    return c.Refuse(1, error);
  }
  StartDos(argc, argv);
  std::string count_error;
  if (c.o.count && !launcher::CountCall(c.o.home, count_error)) Report(count_error + "; the call is not counted");
  // After the count, which the door's copy then shows.
  if (!launcher::CopyHomeFiles(c.o.home, command.work, error)) {
    launcher::RemoveDir(command.work);
    return c.Refuse(1, error);
  }

  launcher::NoteTerminal(wiring);
  command.on_terminal = launcher::PlaysOnTerminal(wiring);
  command.report_door_stderr = !launcher::ReportsOnStderr();
  launcher::DoorEnd end;
  bool ran = launcher::RunDoor(command, env, end, error);
  launcher::RestoreTerminal(wiring);
  launcher::RemoveDir(command.work);
  if (!ran) return c.Refuse(1, error);
  if (end.time_up) {
    launcher::ReportBesideLog("the caller's time is up; the door ended as a hang-up");
    // The door has let go of the line, so the connection is this
    // program's again: the line cannot fall into the door's output.
    if (c.o.guest.on) launcher::TellGuestAndLetGo(wiring.caller_fd, launcher::kTimeUpText);
  } else if (end.hang_up == launcher::HangUp::kTerminal) {
    launcher::ReportBesideLog("the terminal hung up; the door ended as a hang-up");
  }
  c.Log(Outcome(end) + (wiring.line.empty() ? ", a local logon" : ""),
        std::chrono::duration<double>(std::chrono::steady_clock::now() - c.start).count());
  // Others' leftovers (here and when a call is refused), once the call is
  // over: a caller waits for nothing that is not the call's own, and a
  // shared TMPDIR can hold thousands of entries to read.
  launcher::RemoveStaleWorkDirs();
  return end.status;
}
