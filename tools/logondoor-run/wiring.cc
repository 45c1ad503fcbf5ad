#include "tools/logondoor-run/wiring.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace launcher {
namespace {

// The sysop's own terminal is the one the BBS package itself runs on (its
// console, where the sysop logs on locally): the terminal of the session
// this program was started in by the package or a shell. A terminal of
// another session, or of a session this program leads, is none of that: a
// session led by this program was made for this one run by whoever
// started it (a package's forkpty for its caller, sshd), while the package
// that started it goes on in a session of its own. Anything else on
// standard input (a socket, a pipe) is how a package runs doors on
// standard I/O; /dev/null or a file is no caller at all.
bool StdinCarriesCaller() {
  if (isatty(STDIN_FILENO)) return tcgetsid(STDIN_FILENO) != getsid(0) || getsid(0) == getpid();
  struct stat st {};
  if (fstat(STDIN_FILENO, &st) != 0) return false;
  return S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode);
}

// A local call's line 2 that names an open socket: the package has a
// caller, which it carries to the door's standard I/O (it copies between
// that socket and the door's terminal).
bool NamesOpenSocket(int64_t handle) {
  struct stat st {};
  return handle >= 0 && handle <= INT32_MAX && fstat(static_cast<int>(handle), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool SameDevice(int fd, int other_fd) {
  struct stat a {}, b {};
  return fstat(fd, &a) == 0 && S_ISCHR(a.st_mode) && fstat(other_fd, &b) == 0 && S_ISCHR(b.st_mode) &&
         b.st_rdev == a.st_rdev;
}

// /dev/tty itself is a device of its own number, so the terminal behind it
// is known by its session.
bool IsControllingTerminal(int fd) { return isatty(fd) && tcgetsid(fd) == getsid(0); }

const char* const kWhichOption =
    "; give --io stdio when the caller is on standard input and output, or --connect PORT";

bool WireHandle(const doorfile::CallFile& call, bool door32, Wiring& w, std::string& error) {
  if (!door32) {
    error = "--io handle: DOOR.SYS names no handle" + std::string(kWhichOption);
    return false;
  }
  // What the file says, as it says it.
  std::string handle = "line 2: handle " + doorfile::QuotedLine(call, 2);
  // A local call's handle is no line of the door's: a package that names
  // its own socket there reads it itself, and a second reader would take
  // the caller's keys.
  if (call.connection == doorfile::Connection::kLocal) {
    error = handle + " of a local call (line 1 " + doorfile::QuotedLine(call, 1) + ") is no line of the door's" +
            kWhichOption;
    return false;
  }
  int fd = static_cast<int>(call.handle);
  if (fd < 0) {
    error = handle + " names no descriptor" + kWhichOption;
    return false;
  }
  if (fcntl(fd, F_GETFD) < 0) {
    error = handle + " is not an open descriptor of this process" + kWhichOption;
    return false;
  }
  // A caller's line is a socket or a terminal; anything else (a file,
  // /dev/null) would be a call that hangs up at once.
  struct stat st {};
  if (fstat(fd, &st) != 0 || (!S_ISSOCK(st.st_mode) && !isatty(fd))) {
    error = handle + " is neither a socket nor a terminal" + kWhichOption;
    return false;
  }
  w.caller_fd = fd;
  if (call.connection == doorfile::Connection::kTelnet) {
    w.line = "fd:" + std::to_string(fd) + ",telnet";
  } else if (const char* tty = isatty(fd) ? ttyname(fd) : nullptr) {
    // A serial line: the device itself, so that its modem lines count.
    std::string device = tty;
    if (!device.starts_with("/dev/") || device.find(',') != std::string::npos) {
      error = handle + " is a terminal with an unusable name";
      return false;
    }
    w.line = "tty:" + device;
    if (tcgetattr(fd, &w.terminal_saved) == 0) w.terminal_fd = fd;
    ioctl(fd, TIOCGEXCL, &w.terminal_exclusive);
    // The caller's own terminal, where the door's standard output also goes:
    // the local screen would land on the caller's.
    w.screen_off = IsControllingTerminal(fd) || SameDevice(fd, STDOUT_FILENO);
    w.caller_fd = -1;
  } else {
    w.line = "fd:" + std::to_string(fd);
  }
  return true;
}

}  // namespace

bool WireCaller(const doorfile::CallFile& call, bool door32, const Options& o, Wiring& w, std::string& error) {
  w = Wiring{};
  w.com = !door32 && call.com_port != 0 ? call.com_port : 1;
  if (o.connect_port != 0) {
    w.line = (o.telnet ? "telnet:" : "tcp:") + o.connect_host + ":" + std::to_string(o.connect_port);
  } else {
    Io io = o.io;
    if (io == Io::kGuess) {
      if (call.connection == doorfile::Connection::kLocal)
        io = StdinCarriesCaller() || NamesOpenSocket(call.handle) ? Io::kStdio : Io::kLocal;
      else if (door32) io = call.handle < 0 ? Io::kStdio : Io::kHandle;
      else io = Io::kStdio;  // DOOR.SYS: a package that runs doors on stdio
    }
    if (io == Io::kLocal) return true;
    if (io == Io::kHandle && !WireHandle(call, door32, w, error)) return false;
    if (io == Io::kStdio) {
      w.line = "stdio";
      w.caller_fd = STDOUT_FILENO;
      w.stdio_terminal = isatty(STDIN_FILENO);
    }
    if (o.telnet && !w.line.starts_with("tty:") && !w.line.ends_with(",telnet")) w.line += ",telnet";
    // A guest's connection the system accepted for the door: no BBS
    // agreed anything with the caller, so the door opens the session.
    if (o.guest.on && o.telnet && w.line.starts_with("stdio")) w.line += ",offer";
    // The door's line reads the PROXY header again, before anything else.
    if (o.guest.proxy && w.line.starts_with("stdio")) w.line += ",proxy";
  }
  if (o.charset != "cp437") w.line += ",charset=" + o.charset;
  return true;
}

void MatchDropFile(const Wiring& w, kit::DoorInfo& drop) {
  bool remote = !w.line.empty();
  drop.SetNumber(kit::door_info_fields::LocalLogon, remote ? 0 : 1);
  drop.SetNumber(kit::door_info_fields::PortDriver, remote ? kit::kPortDriverFossil : 0);
  drop.SetNumber(kit::door_info_fields::ComPort, remote ? w.com : 0);
}

void NoteTerminal(Wiring& w) {
  if (!w.stdio_terminal || tcgetattr(STDIN_FILENO, &w.terminal_saved) != 0) return;
  w.terminal_fd = STDIN_FILENO;
  ioctl(STDIN_FILENO, TIOCGEXCL, &w.terminal_exclusive);
}

void RestoreTerminal(const Wiring& w) {
  if (w.terminal_fd < 0) return;
  tcsetattr(w.terminal_fd, TCSANOW, &w.terminal_saved);
  if (!w.terminal_exclusive) ioctl(w.terminal_fd, TIOCNXCL);
}

bool PlaysOnTerminal(const Wiring& w) {
  return w.line.empty() || (w.terminal_fd >= 0 && IsControllingTerminal(w.terminal_fd));
}

void TellCaller(const Wiring* w, const Options& o, const std::string& message) {
  std::string text = "\r\n" + message + "\r\n";
  int fd = w ? w->caller_fd : -1;
  // Not wired yet (the drop file is what failed): the caller is where the
  // command line or standard input says.
  if (!w && o.connect_port == 0 && (o.io == Io::kStdio || (o.io == Io::kGuess && StdinCarriesCaller())))
    fd = STDOUT_FILENO;
  bool close_after = false;
  if (fd < 0 && o.connect_port != 0) {
    // The package's port for this run: the message is the caller's whole
    // call.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(o.connect_port);
    if (fd >= 0 && (inet_pton(AF_INET, o.connect_host.c_str(), &address.sin_addr) != 1 ||
                    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)) {
      close(fd);
      fd = -1;
    }
    close_after = fd >= 0;
  }
  if (fd < 0) return;
  for (size_t done = 0; done < text.size();) {
    ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (close_after) close(fd);
}

}  // namespace launcher
