// logondoor-run: logondoor as a door of the BBS packages of today, which
// write DOOR32.SYS or DOOR.SYS and hand the door the caller's connection.
//
//   logondoor-run (--door32 PATH | --doorsys PATH) [--home DIR]
//                 [--node N] [--charset cp437|utf8] [--telnet]
//   logondoor-run --guest [NAME] [--node auto [--nodes N] [--run-dir DIR]]
//
// It makes the door files in a private working directory (from the drop
// file and the home's CORVANE.CF<N> or CORVANE.CF, else a default
// configuration), copies the home's Logon.Ans, CONFER.CFG and BBS.DAT
// there, wires the caller to COM1 (or DOOR.SYS's port), runs logondoor
// -N<node> beside this program, removes the directory and ends with the
// door's error level. A bad command line or drop file is one line on
// standard error and status 2; nothing runs.
//
// The drop file is outside input: its contents only ever fill the fields
// they name. What wires the call (the kind, the handle, the port, the node)
// is checked to be a plain number of its range first.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/doorfile/bridge.h"
#include "tools/doorfile/callfiles.h"
#include "tools/logondoor-run/guest.h"
#include "tools/logondoor-run/places.h"

extern char** environ;

namespace {

constexpr const char* kUsage =
    "usage: logondoor-run (--door32 PATH | --doorsys PATH) [--home DIR] [--node N]\n"
    "                     [--charset cp437|utf8] [--telnet]\n"
    "       logondoor-run --guest [NAME] [--node auto [--nodes N] [--run-dir DIR]] [--home DIR]\n";

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "logondoor-run: %s\n", message.c_str());
  return status;
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "logondoor-run: %s\n%s", message.c_str(), kUsage);
  return 2;
}

constexpr const char* kHelp =
    "\n"
    "Runs logondoor as a door of a BBS that writes DOOR32.SYS or DOOR.SYS: makes\n"
    "the door's files from the drop file and the home's configuration in a private\n"
    "working directory, wires the caller to the door's port, runs logondoor and\n"
    "ends with its error level.\n"
    "\n"
    "  --door32 PATH    the DOOR32.SYS of the call (the caller's socket or terminal\n"
    "                   handle is on its line 2; kind 0 is a local logon)\n"
    "  --doorsys PATH   the DOOR.SYS of the call; the caller is on standard input\n"
    "                   and output\n"
    "  --home DIR       where CORVANE.CF<n> or CORVANE.CF, Logon.Ans, CONFER.CFG and\n"
    "                   BBS.DAT are (default: the sample home installed with this\n"
    "                   program, " VPC_HOME_FROM_BIN " from its directory)\n"
    "  --node N         the node's digit 0 to 9 (default: the drop file's node)\n"
    "  --charset C      cp437 (the default) or utf8, for callers on UTF-8 terminals\n"
    "  --telnet         standard input and output are a telnet socket (DOOR.SYS)\n"
    "  --guest [NAME]   a call no BBS prepared: a telnet caller named NAME (Guest)\n"
    "                   on standard input and output, as the system's socket\n"
    "                   activation starts one for each connection\n"
    "  --node auto      the first free node of 1 to --nodes N (default 4), held by\n"
    "                   a lock in --run-dir DIR (default: $RUNTIME_DIRECTORY, else\n"
    "                   $XDG_RUNTIME_DIR/logondoor, else /tmp/logondoor-<uid>) until\n"
    "                   the call ends; with every node busy the caller is told so\n"
    "                   and let go, status 0\n"
    "  --help           this text\n"
    "\n"
    "Exit status: the door's error level; 2 for a bad command line or drop file,\n"
    "when nothing runs.\n";

struct Options {
  std::string door32, doorsys, home;
  int node = -1;
  std::string charset = "cp437";
  bool telnet = false;
  logondoor_run::GuestOptions guest;
};

bool ParseOptions(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) {
        error = arg + " takes a value";
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    std::optional<std::string> v;
    if (logondoor_run::TakeGuestOption(argc, argv, i, o.guest, error)) {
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
    if (arg != "--door32" && arg != "--doorsys" && arg != "--home" && arg != "--node" && arg != "--charset") {
      error = "unknown argument " + arg;
      return false;
    }
    if (!(v = value())) return false;
    if (arg == "--door32") o.door32 = *v;
    if (arg == "--doorsys") o.doorsys = *v;
    if (arg == "--home") o.home = *v;
    if (arg == "--charset") {
      if (*v != "cp437" && *v != "utf8") {
        error = "--charset takes cp437 or utf8";
        return false;
      }
      o.charset = *v;
    }
    if (arg == "--node") {
      if (v->size() != 1 || (*v)[0] < '0' || (*v)[0] > '9') {
        error = "--node takes a node number 0 to 9";
        return false;
      }
      o.node = (*v)[0] - '0';
    }
  }
  if (int(o.guest.on) + int(!o.door32.empty()) + int(!o.doorsys.empty()) != 1) {
    error = "give one of --door32 PATH, --doorsys PATH and --guest";
    return false;
  }
  if (o.home.empty()) o.home = logondoor_run::InstalledHome();
  return true;
}

// `name` in `dir`, in any case, as DOS would find it; "" when it is not
// there.
std::string FindInDir(const std::string& dir, const std::string& name) {
  std::string found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcasecmp(e->d_name, name.c_str()) == 0) {
        found = dir + "/" + e->d_name;
        if (name == e->d_name) break;
      }
    }
    closedir(d);
  }
  return found;
}

bool CopyFile(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  char buffer[65536];
  while (ok) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) break;
    ok = n > 0 && write(out, buffer, static_cast<size_t>(n)) == n;
  }
  close(in);
  if (out >= 0) ok = close(out) == 0 && ok;
  return ok;
}

void RemoveDir(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        unlink((dir + "/" + e->d_name).c_str());
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

// logondoor lies beside this program.
std::string DoorPath() { return logondoor_run::ProgramDir() + "/logondoor"; }

// The line that VPC_COMn gets for the call, or "" for a local one; false
// with `error` when the drop file names a line that is not there.
bool LineFor(const doorfile::CallFile& call, bool door32, const Options& o, std::string& line,
             std::string& error) {
  line.clear();
  if (call.connection == doorfile::Connection::kLocal) return true;
  if (door32 && call.handle == -1) {
    line = o.guest.on ? "stdio,offer" : "stdio";
  } else if (door32) {
    int fd = static_cast<int>(call.handle);
    if (fcntl(fd, F_GETFD) < 0) {
      error = "line 2: handle " + std::to_string(fd) + " is not an open descriptor of this process";
      return false;
    }
    if (call.connection == doorfile::Connection::kTelnet) {
      line = "fd:" + std::to_string(fd) + ",telnet";
    } else if (const char* tty = isatty(fd) ? ttyname(fd) : nullptr) {
      // A serial line: the device itself, so that its modem lines count.
      std::string device = tty;
      if (!device.starts_with("/dev/") || device.find(',') != std::string::npos) {
        error = "line 2: handle " + std::to_string(fd) + " is a terminal with an unusable name";
        return false;
      }
      line = "tty:" + device;
    } else {
      line = "fd:" + std::to_string(fd);
    }
  } else {
    // A package that runs doors on stdio writes DOOR.SYS.
    line = "stdio";
  }
  if (o.telnet && !line.starts_with("tty:") && !line.ends_with(",telnet")) line += ",telnet";
  if (o.charset != "cp437") line += ",charset=" + o.charset;
  return true;
}

pid_t child = -1;

// The BBS's hang-up or end, sent to this program, goes on to the door, which
// ends through its own exit chain; this program waits for it and cleans up.
// A signal from the terminal (Ctrl-C, a hang-up) reaches the door itself,
// being in the same process group: passed on as well, it would be a second
// break, which ends the door at once.
void Forward(int signal_number, siginfo_t* info, void*) {
  if (child > 0 && info->si_code != SI_KERNEL) kill(child, signal_number);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string error;
  if (!ParseOptions(argc, argv, o, error)) return Usage(error);
  bool door32 = o.doorsys.empty();  // a guest call is a DOOR32.SYS of its own
  const std::string path = o.guest.on ? "--guest" : door32 ? o.door32 : o.doorsys;
  std::optional<std::string> text;
  if (o.guest.on) {
    // A guest is a telnet caller on standard input and output, and the
    // session is the door's own: no BBS agreed anything with the caller.
    int status = 0;
    text.emplace();
    if (!logondoor_run::PrepareGuestCall(o.guest, o.node, *text, status)) return status;
    o.telnet = true;
    // A guest's terminal is asked which character set it shows.
    o.charset = "auto";
  } else {
    text = doorfile::ReadWholeFile(path, &error);
  }
  if (!text) return Fail(2, error);
  auto call = door32 ? doorfile::ParseDoor32(*text, &error) : doorfile::ParseDoorSys(*text, &error);
  if (!call) return Fail(2, path + ": " + error);
  int node = o.node;
  if (node < 0) {
    if (call->node > 9)
      return Fail(2, path + ": node " + std::to_string(call->node) + " has no -N switch (0 to 9); give --node");
    node = static_cast<int>(call->node);
  }
  std::string line;
  if (!LineFor(*call, door32, o, line, error)) return Fail(2, path + ": " + error);

  struct stat home_stat;
  if (stat(o.home.c_str(), &home_stat) != 0 || !S_ISDIR(home_stat.st_mode))
    return Fail(2, "--home " + o.home + " is not a directory");
  kit::BbsConfig base;
  bool has_base = false;
  std::string base_path = FindInDir(o.home, "CORVANE.CF" + std::to_string(node));
  if (base_path.empty()) base_path = FindInDir(o.home, "CORVANE.CF");
  if (!base_path.empty()) {
    auto bytes = doorfile::ReadWholeFile(base_path, &error);
    if (!bytes) return Fail(1, error);
    if (bytes->size() != kit::BbsConfig::kSize)
      return Fail(2, base_path + " is " + std::to_string(bytes->size()) + " bytes; a BbsConfig is " +
                         std::to_string(kit::BbsConfig::kSize));
    std::memcpy(base.data(), bytes->data(), kit::BbsConfig::kSize);
    has_base = true;
  }
  auto files = doorfile::BuildDoorFiles(*call, has_base ? &base : nullptr, &error);
  if (!files) return Fail(2, path + ": " + error);

  const char* tmp = std::getenv("TMPDIR");
  std::string work = std::string(tmp && *tmp ? tmp : "/tmp") + "/logondoor-run.XXXXXX";
  if (!mkdtemp(work.data())) return Fail(1, "cannot make a working directory in " + work + ": " + std::strerror(errno));
  if (!doorfile::WriteDoorFiles(*files, work, node, &error)) {
    RemoveDir(work);
    return Fail(1, error);
  }
  for (const char* name : {"Logon.Ans", "CONFER.CFG", "BBS.DAT"}) {
    std::string from = FindInDir(o.home, name);
    if (!from.empty() && !CopyFile(from, work + "/" + name)) {
      RemoveDir(work);
      return Fail(1, "cannot copy " + from + " to " + work);
    }
  }

  // The door's PC: drive C is the working directory, which CORVANE names;
  // the caller's line is the only one.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    if (entry.starts_with("VPC_COM") || entry.starts_with("VPC_DRIVE_C=") || entry.starts_with("CORVANE="))
      continue;
    env.emplace_back(entry);
  }
  env.push_back("VPC_DRIVE_C=" + work);
  env.push_back("CORVANE=C:\\");
  int com = door32 ? 1 : call->com_port;
  if (!line.empty()) env.push_back("VPC_COM" + std::to_string(com) + "=" + line);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string door = DoorPath();
  std::string node_switch = "-N" + std::to_string(node);
  char* door_argv[] = {door.data(), node_switch.data(), nullptr};

  // A caller on a terminal (a pty the BBS runs doors on) is on a serial
  // line, not at a keyboard: no echo, no line editing, no newline
  // translation while the door runs; the BBS gets its terminal back as it
  // was.
  termios saved{};
  bool raw_stdio = !door32 && !line.empty() && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (raw_stdio) {
    termios raw = saved;
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }

  struct sigaction forward {};
  forward.sa_sigaction = Forward;
  forward.sa_flags = SA_SIGINFO;
  sigemptyset(&forward.sa_mask);
  for (int s : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) sigaction(s, &forward, nullptr);
  child = fork();
  if (child == 0) {
    if (chdir(work.c_str()) != 0) _exit(126);
    execve(door.c_str(), door_argv, envp.data());
    std::fprintf(stderr, "logondoor-run: cannot run %s: %s\n", door.c_str(), std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  if (child < 0) {
    if (raw_stdio) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    RemoveDir(work);
    return Fail(1, std::string("cannot start the door: ") + std::strerror(errno));
  }
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (raw_stdio) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  RemoveDir(work);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
