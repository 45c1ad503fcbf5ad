#include "tools/logondoor-run/options.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "kit/records.h"
#include "tools/doorfile/callfiles.h"
#include "tools/doorfile/fields.h"
#include "tools/logondoor-run/places.h"

namespace launcher {

const char* const kUsage =
    "usage: logondoor-run (--door32 PATH | --doorsys PATH) [--home DIR] [--node N]\n"
    "                     [--io local|stdio|handle] [--connect [HOST:]PORT] [--telnet]\n"
    "                     [--charset cp437|utf8|auto] [--board-name NAME]\n"
    "                     [--time-limit MINUTES|off] [--log PATH] [--no-count]\n"
    "       logondoor-run --guest [NAME] [--node auto [--nodes N] [--run-dir DIR]]\n"
    "                     [--home DIR] [--io local] [--charset cp437|utf8|auto]\n"
    "                     [--board-name NAME] [--time-limit M] [--log PATH] [--proxy]\n";

namespace {

constexpr const char* kHelp =
    "\n"
    "Runs logondoor as a door of a BBS that writes DOOR32.SYS or DOOR.SYS: makes\n"
    "the door's files from the drop file and the home's configuration in a private\n"
    "working directory, wires the caller to the door's port, runs logondoor and\n"
    "ends with its error level.\n"
    "\n"
    "  --door32 PATH    the DOOR32.SYS of the call (line 1: 0 local, 1 serial,\n"
    "                   2 telnet; line 2: the caller's socket or terminal, -1 for\n"
    "                   standard input and output)\n"
    "  --doorsys PATH   the DOOR.SYS of the call (52 lines, or the first 31-line\n"
    "                   form); the caller is on standard input and output\n"
    "  --home DIR       where Logon.Ans, CORVANE.CF<n> or CORVANE.CF, CONFER.CFG\n"
    "                   and BBS.DAT are (default: the sample home installed with\n"
    "                   this program, " VPC_HOME_FROM_BIN " from its directory)\n"
    "  --node N         the BBS's node 0 to 255 (default: the drop file's)\n"
    "  --io WHERE       where the caller is: local (the sysop at this terminal),\n"
    "                   stdio (standard input and output) or handle (DOOR32.SYS\n"
    "                   line 2); default: a handle of -1 is stdio, and so is a\n"
    "                   local call whose line 2 names a socket or whose standard\n"
    "                   input is not the terminal the BBS runs on (a pty made for\n"
    "                   the door run, a socket, a pipe)\n"
    "  --connect [HOST:]PORT\n"
    "                   the caller is on a connection to this port, which the BBS\n"
    "                   opened for this run (HOST 127.0.0.1 by default)\n"
    "  --telnet         the caller's connection speaks telnet\n"
    "  --charset C      cp437, utf8 (for UTF-8 terminals) or auto (the default:\n"
    "                   ask the caller's terminal)\n"
    "  --board-name NAME\n"
    "                   the board's name where no configuration of the home gives\n"
    "                   one, for every drop file (default: DOOR32.SYS line 4, else\n"
    "                   this machine's host name, said on standard error)\n"
    "  --time-limit M   end the call as a hang-up after M minutes (default: the\n"
    "                   drop file's minutes left); off: the door's own way (not\n"
    "                   for --guest)\n"
    "  --log PATH       the call log (default: logondoor.log in the home)\n"
    "  --no-count       leave the home's BBS.DAT alone (the BBS counts calls)\n"
    "  --guest [NAME]   a call no BBS prepared: a caller named NAME (Guest) on\n"
    "                   standard input and output, as the system's socket\n"
    "                   activation starts one for each connection (telnet) or\n"
    "                   sshd one for each session (a terminal); 10 minutes\n"
    "                   unless --time-limit says; the home is only read (no count;\n"
    "                   the log in $LOGS_DIRECTORY, else in the run directory,\n"
    "                   unless --log says); the board is this machine's host\n"
    "                   name where neither the home nor --board-name names one\n"
    "  --node auto      the first free node of 1 to --nodes N (default 4), held by\n"
    "                   a lock in --run-dir DIR (default: $RUNTIME_DIRECTORY, else\n"
    "                   $XDG_RUNTIME_DIR/logondoor, else /tmp/logondoor-<uid>) until\n"
    "                   the call ends; with every node busy the caller is told so\n"
    "                   and let go, status 0; the run directory is this user's,\n"
    "                   writable by no one else, not a link (but root's) and not\n"
    "                   in the home\n"
    "  --per-address N  with --node auto: the most nodes one caller's address may\n"
    "                   hold at once (an IPv6 address counts by its /64; default\n"
    "                   a quarter of --nodes, at least 1); a caller past it is\n"
    "                   told so and let go, status 0\n"
    "  --proxy          with --guest: the connection is a TCP balancer's, which\n"
    "                   names the caller in a PROXY protocol header (version 1 or\n"
    "                   2) ahead of everything else; the caller's address is the\n"
    "                   one it names, for the nodes per address, the log and the\n"
    "                   door's trace. A connection without a good header whole\n"
    "                   within 1 s is closed unshown, status 0, with a line in\n"
    "                   the call log; the balancer's own checks (LOCAL, UNKNOWN)\n"
    "                   with none. Only behind the balancer: whoever reaches the\n"
    "                   port directly could claim any address\n"
    "  --help           this text\n"
    "\n"
    "Messages are for the sysop: on standard error, or, when that is the caller's\n"
    "connection (a classic inetd hands it over as descriptors 0, 1 and 2) and for a\n"
    "guest when it is a terminal, in the call log and the system log, with the\n"
    "door's standard error. A guest refused for the board's own fault reads \"This\n"
    "board cannot take calls just now.\"; one whose time is up reads so before the\n"
    "close.\n"
    "\n"
    "Exit status: the door's error level (99 when the caller hung up or the time\n"
    "ran out); 2 for a bad command line or drop file and 1 for a home that cannot\n"
    "be used, when nothing runs.\n";

bool ParsePort(std::string_view text, uint16_t& port) {
  int64_t value = 0;
  if (!doorfile::ParseDecimal(text, 5, value) || value < 1 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// [HOST:]PORT, the host a plain name or address (it goes into the line's
// setting, where a comma would open an option).
bool ParseConnect(std::string_view text, Options& o) {
  size_t colon = text.rfind(':');
  std::string_view host = colon == std::string_view::npos ? "127.0.0.1" : text.substr(0, colon);
  std::string_view port = colon == std::string_view::npos ? text : text.substr(colon + 1);
  if (host.empty() || host.find_first_of(", \t") != std::string_view::npos) return false;
  o.connect_host = std::string(host);
  return ParsePort(port, o.connect_port);
}

bool ParseMinutes(const std::string& text, double& minutes) {
  char* end = nullptr;
  minutes = std::strtod(text.c_str(), &end);
  return !text.empty() && end && *end == '\0' && minutes > 0 && minutes <= 1e6 &&
         text.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (TakeGuestOption(argc, argv, i, o.guest, error)) {
      if (!error.empty()) return false;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      std::printf("%s%s", kUsage, kHelp);
      std::exit(0);
    }
    if (arg == "--telnet") {
      o.telnet = true;
      continue;
    }
    if (arg == "--no-count") {
      o.count = false;
      continue;
    }
    static constexpr std::string_view kWithValue[] = {"--door32", "--doorsys",  "--home",       "--node",
                                                      "--charset", "--io",      "--connect",    "--board-name",
                                                      "--time-limit", "--log"};
    bool known = false;
    for (std::string_view name : kWithValue) known |= arg == name;
    if (!known) {
      error = "unknown argument " + arg;
      return false;
    }
    if (i + 1 >= argc) {
      error = arg + " takes a value";
      return false;
    }
    std::string v = argv[++i];
    if (arg == "--door32") o.door32 = v;
    if (arg == "--doorsys") o.doorsys = v;
    if (arg == "--home") o.home = v;
    if (arg == "--log") o.log_path = v;
    if (arg == "--charset") {
      if (v != "cp437" && v != "utf8" && v != "auto") {
        error = "--charset takes cp437, utf8 or auto";
        return false;
      }
      o.charset = v;
    }
    if (arg == "--io") {
      if (v == "local") o.io = Io::kLocal;
      else if (v == "stdio") o.io = Io::kStdio;
      else if (v == "handle") o.io = Io::kHandle;
      else {
        error = "--io takes local, stdio or handle";
        return false;
      }
    }
    if (arg == "--connect" && !ParseConnect(v, o)) {
      error = "--connect takes [HOST:]PORT, a port 1 to 65535";
      return false;
    }
    if (arg == "--node") {
      int64_t node = 0;
      if (!doorfile::ParseDecimal(v, 3, node) || node < 0 || node > 255) {
        error = "--node takes a node number 0 to 255";
        return false;
      }
      o.node = static_cast<int>(node);
    }
    if (arg == "--board-name") {
      // It goes to every caller's screen, where a control character is a
      // command to the caller's terminal.
      for (unsigned char c : v)
        if (c < 0x20 || c == 0x7F) {
          error = "--board-name holds no control characters";
          return false;
        }
      std::string name = doorfile::TextAsCp437(v);
      size_t room = kit::TextCapacity(kit::bbs_config_fields::BoardName);
      if (name.size() > room) {
        error = "--board-name takes at most " + std::to_string(room) + " characters";
        return false;
      }
      o.board_name = name;
    }
    if (arg == "--time-limit") {
      double minutes = 0;
      if (v == "off") {
        o.time_limit_off = true;
      } else if (ParseMinutes(v, minutes)) {
        o.time_limit_minutes = minutes;
        o.time_limit_off = false;
      } else {
        error = "--time-limit takes minutes (more than 0) or off";
        return false;
      }
    }
  }
  if (int(o.guest.on) + int(!o.door32.empty()) + int(!o.doorsys.empty()) != 1) {
    error = "give one of --door32 PATH, --doorsys PATH and --guest";
    return false;
  }
  // A guest call's time limit is its only bound: without one, a caller who
  // never presses a key holds the node for good.
  if (o.guest.on && o.time_limit_off) {
    error = "--time-limit off is not for --guest: a guest's call always has an end";
    return false;
  }
  if (o.guest.proxy && (!o.guest.on || o.io == Io::kLocal)) {
    error = "--proxy is for --guest on a connection: a balancer's connection names its caller";
    return false;
  }
  if (o.guest.node_auto && !o.guest.on) {
    error = "--node auto is for --guest: a BBS's call has the BBS's node";
    return false;
  }
  if (o.home.empty()) o.home = InstalledHome();
  return true;
}

double TimeLimitSeconds(const Options& o, const doorfile::CallFile& call) {
  if (o.time_limit_off) return 0;
  if (o.time_limit_minutes) return *o.time_limit_minutes * 60;
  for (const doorfile::Assignment& a : call.assignments)
    if (a.record == "DoorInfo" && a.field == "TimeLeft") {
      int64_t minutes = std::get<int64_t>(a.value);
      return minutes > 0 ? static_cast<double>(minutes) * 60 : 0;
    }
  return 0;
}

}  // namespace launcher
