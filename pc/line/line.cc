#include "pc/line/line.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <utility>

#include "pc/crt/crt.h"
#include "pc/line/host_line.h"
#include "pc/line/host_open.h"
#include "pc/rt/rt.h"
#include "pc/rt/signals.h"
#include "pc/settings/settings.h"

namespace pc {
namespace {

bool ParseNumber(std::string_view text, int64_t low, int64_t high, int64_t& out) {
  if (text.empty() || text.size() > 9) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return false;
  out = value;
  return true;
}

// "[HOST:]PORT" or "HOST:PORT"; a host may be bracketed ("[::1]:23"). A
// port number out of range says so in `why`.
bool ParseAddress(std::string_view text, bool host_required, bool listener, std::string& host,
                  uint16_t& port, std::string& why) {
  std::string_view port_text = text;
  host = "127.0.0.1";
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return false;
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
  } else if (size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  } else if (host_required) {
    return false;
  }
  if (host.empty()) return false;
  int64_t number = 0;
  int64_t lowest = listener ? 0 : 1;
  if (!ParseNumber(port_text, lowest, 65535, number)) {
    if (!port_text.empty() && port_text.find_first_not_of("0123456789") == std::string_view::npos)
      why = "port " + std::string(port_text) + " is out of range (" + std::to_string(lowest) +
            " to 65535)";
    return false;
  }
  port = static_cast<uint16_t>(number);
  return true;
}

bool ParseOption(std::string_view option, LineSettings& settings) {
  int64_t number = 0;
  if (option == "telnet") {
    settings.telnet = true;
  } else if (option == "offer") {
    settings.offer = true;
  } else if (option == "proxy") {
    settings.proxy = true;
  } else if (option == "pace") {
    settings.pace = true;
  } else if (option == "uart=8250b") {
    settings.uart = UartModel::k8250B;
  } else if (option == "uart=16450") {
    settings.uart = UartModel::k16450;
  } else if (option == "uart=16550") {
    settings.uart = UartModel::k16550;
  } else if (option == "uart=16550a") {
    settings.uart = UartModel::k16550A;
  } else if (option == "hangup-on-dtr=on") {
    settings.hangup_on_dtr = true;
  } else if (option == "hangup-on-dtr=off") {
    settings.hangup_on_dtr = false;
  } else if (option == "charset=cp437") {
    settings.charset = Charset::kCp437;
  } else if (option == "charset=utf8") {
    settings.charset = Charset::kUtf8;
  } else if (option == "charset=auto") {
    settings.charset = Charset::kAuto;
  } else if (option.starts_with("wait=") && ParseNumber(option.substr(5), 0, 86400, number)) {
    settings.wait_s = static_cast<int>(number);
  } else {
    return false;
  }
  return true;
}

struct LineState {
  std::array<std::unique_ptr<Line>, 8> lines;
  std::array<bool, 3> started_without{};  // standard descriptors closed at start
  std::array<bool, 8> no_line_said{};
};
LineState line_state;

// The caller on standard input and output: both must be open, the one for
// reading and the other for writing. With standard output closed, the copy
// made for non-blocking writes would take descriptor 1 itself, and the line
// would write into its own input.
void CheckStdio(const std::string& name) {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    int flags = fcntl(fd, F_GETFL);
    int access = flags & O_ACCMODE;
    bool usable = !line_state.started_without[fd] && flags >= 0 &&
                  (fd == STDIN_FILENO ? access != O_WRONLY : access != O_RDONLY);
    if (!usable) {
      SettingError(name, std::string("stdio takes the caller on standard input and output; standard ") +
                             (fd == STDIN_FILENO ? "input is not open for reading" : "output is not open for writing"));
    }
  }
}

void BringUp(int index, const LineSettings& settings) {
  std::string name = "VPC_COM" + std::to_string(index + 1);
  HostFds fds;
  bool connected = true;
  std::string error;
  bool ok = false;
  switch (settings.transport) {
    case Transport::kTelnetListen:
    case Transport::kTcpListen:
      ok = Listen(name, settings, fds, error);
      connected = fds.in >= 0;
      if (ok && !connected)
        std::fprintf(stderr, "%s: no caller within %d s; carrier is off\n", name.c_str(),
                     settings.wait_s);
      break;
    case Transport::kTelnet:
    case Transport::kTcp:
      ok = Connect(settings, fds, error);
      break;
    case Transport::kFd:
      if (fcntl(settings.fd, F_GETFD) < 0) {
        error = "descriptor " + std::to_string(settings.fd) + " is not open";
      } else {
        for (auto& other : line_state.lines)
          if (other && other->Settings().transport == Transport::kFd &&
              other->Settings().fd == settings.fd)
            error = "descriptor " + std::to_string(settings.fd) + " is already used by " +
                    other->Name();
        ok = error.empty() && Inherit(settings.fd, settings.fd, fds);
      }
      break;
    case Transport::kStdio:
      CheckStdio(name);
      for (auto& other : line_state.lines)
        if (other && other->Settings().transport == Transport::kStdio)
          error = "standard input and output are already used by " + other->Name();
      ok = error.empty() && Inherit(STDIN_FILENO, STDOUT_FILENO, fds);
      // A terminal on standard input (a package that runs doors on a pty)
      // is cooked: the caller's keys would be echoed, held for a line and
      // translated. Raw as a serial line is, modem control as it was, so
      // that a real line's carrier still hangs up (no CLOCAL).
      if (ok && isatty(fds.in) && KeepTerminal(index, fds.in, /*made_exclusive=*/false)) {
        termios raw = KeptTerminalSettings(index);
        cfmakeraw(&raw);
        tcsetattr(fds.in, TCSANOW, &raw);
      }
      break;
    case Transport::kPty:
      ok = OpenPty(name, settings, fds, connected, error);
      break;
    case Transport::kTty:
      for (auto& other : line_state.lines)
        if (other && other->Settings().transport == Transport::kTty &&
            other->Settings().device == settings.device)
          error = settings.device + " is already used by " + other->Name();
      ok = error.empty() && OpenTty(index, name, settings, fds, error);
      break;
  }
  if (!ok) {
    std::fprintf(stderr, "%s: %s; COM%d has no line\n", name.c_str(), error.c_str(), index + 1);
    std::fflush(stderr);
    return;
  }
  // SIGHUP is the BBS saying that the caller is gone, whatever the line.
  InstallHangupHandler();
  // Urgent data is part of the caller's stream: a telnet client sends the
  // IAC of its "synch" that way, and left out of the stream the DM after it
  // would reach the program as data.
  if (fds.socket) {
    int one = 1;
    setsockopt(fds.in, SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
  }
  // A pipe or terminal whose reader is gone must show as a lost carrier,
  // not end the program.
  if (!fds.socket) signal(SIGPIPE, SIG_IGN);
  line_state.lines[index] = NewHostLine(index, settings, fds, connected);
}

}  // namespace

std::optional<LineSettings> ParseLineSettings(std::string_view text, std::string* error) {
  LineSettings settings;
  std::string_view head = text.substr(0, text.find(','));
  std::string_view rest = head.size() < text.size() ? text.substr(head.size() + 1) : "";
  auto fail = [&](std::string why) -> std::optional<LineSettings> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  auto after = [&](std::string_view prefix, std::string_view& value) {
    if (!head.starts_with(prefix)) return false;
    value = head.substr(prefix.size());
    return true;
  };
  std::string_view value;
  int64_t number = 0;
  if (after("telnet-listen:", value) || after("tcp-listen:", value)) {
    settings.transport = head[1] == 'e' ? Transport::kTelnetListen : Transport::kTcpListen;
    std::string why;
    if (!ParseAddress(value, false, true, settings.host, settings.port, why))
      return fail(why.empty() ? "a listener takes [HOST:]PORT" : why);
  } else if (after("telnet:", value) || after("tcp:", value)) {
    settings.transport = head[1] == 'e' ? Transport::kTelnet : Transport::kTcp;
    std::string why;
    if (!ParseAddress(value, true, false, settings.host, settings.port, why))
      return fail(why.empty() ? "a connection takes HOST:PORT" : why);
  } else if (after("fd:", value)) {
    settings.transport = Transport::kFd;
    if (!ParseNumber(value, 0, 65535, number)) return fail("fd: takes a descriptor number");
    settings.fd = static_cast<int>(number);
  } else if (head == "stdio") {
    settings.transport = Transport::kStdio;
  } else if (head == "pty") {
    settings.transport = Transport::kPty;
  } else if (after("tty:", value)) {
    settings.transport = Transport::kTty;
    if (value.empty()) return fail("tty: takes a device path");
    settings.device = std::string(value);
  } else {
    return fail("unknown transport '" + std::string(head) + "'");
  }
  settings.telnet =
      settings.transport == Transport::kTelnetListen || settings.transport == Transport::kTelnet;
  // Every comma opens an option: "tcp-listen:0," and ",," are as wrong as
  // an unknown word, not quietly nothing.
  bool more = head.size() < text.size();
  while (more) {
    std::string_view option = rest.substr(0, rest.find(','));
    more = option.size() < rest.size();
    rest = more ? rest.substr(option.size() + 1) : "";
    if (option.empty()) return fail("an empty option");
    if (!ParseOption(option, settings)) return fail("unknown option '" + std::string(option) + "'");
  }
  if (settings.proxy && settings.transport != Transport::kTelnetListen && settings.transport != Transport::kTcpListen &&
      settings.transport != Transport::kFd && settings.transport != Transport::kStdio)
    return fail("proxy takes a connection that a balancer made: telnet-listen, tcp-listen, fd: or stdio");
  return settings;
}

void StandardDescriptorsStartup() {
  for (int fd = 0; fd < 3; ++fd) {
    line_state.started_without[fd] = fcntl(fd, F_GETFD) < 0 && errno == EBADF;
    if (!line_state.started_without[fd]) continue;
    int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

Line* LineForCom(int n) {
  if (n < 1 || n > 8) return nullptr;
  return line_state.lines[n - 1].get();
}

std::string NoLineText(int n) {
  std::string com = "COM" + std::to_string(n);
  std::string name = "VPC_" + com;
  auto setting = SettingText(name.c_str());
  if (!setting || *setting == "none") return com + " has no line: set " + name;
  return com + " has no line: " + name + " could not be brought up";
}

void SayNoLine(int n) {
  if (n < 1 || n > 8 || LineForCom(n) || line_state.no_line_said[n - 1]) return;
  line_state.no_line_said[n - 1] = true;
  SayAfterScreen(NoLineText(n));
}

void CloseLines() {
  for (auto& line : line_state.lines) line.reset();
}

void LineStartup() {
  CloseLines();
  line_state.no_line_said = {};
  HangupStartup();
  // Every value is checked before any line is brought up, so that a bad
  // setting stops the program before a caller is kept waiting.
  std::array<std::optional<LineSettings>, 8> wanted;
  for (int i = 0; i < 8; ++i) {
    std::string name = "VPC_COM" + std::to_string(i + 1);
    auto text = SettingText(name.c_str());
    if (!text || *text == "none") continue;
    std::string error;
    wanted[i] = ParseLineSettings(*text, &error);
    if (!wanted[i])
      SettingError(name,
                   error + "; takes none or TRANSPORT[,OPTION]..., where TRANSPORT is "
                           "telnet-listen:[HOST:]PORT, tcp-listen:[HOST:]PORT, telnet:HOST:PORT, "
                           "tcp:HOST:PORT, fd:N, stdio, pty or tty:DEVICE and OPTION is telnet, offer, "
                           "uart=8250b|16450|16550|16550a, wait=SECONDS, pace, "
                           "hangup-on-dtr=on|off, charset=cp437|utf8|auto or proxy");
  }
  for (int i = 0; i < 8; ++i)
    if (wanted[i]) BringUp(i, *wanted[i]);
  AtPcEnd(CloseLines);
  AtEmergencyEnd(GiveTerminalsBack);
}

}  // namespace pc
