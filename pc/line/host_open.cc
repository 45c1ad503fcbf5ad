#include "pc/line/host_open.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/line/filter.h"
#include "pc/rt/rt.h"
#include "pc/rt/signals.h"
#include "pc/settings/settings.h"

namespace pc {
namespace {

// How often a wait for a caller looks for a break.
constexpr int64_t kBreakCheckMs = 100;

std::string Errno() { return std::strerror(errno); }

// A listening or connected socket's address.
bool Resolve(const LineSettings& settings, bool passive, addrinfo*& result, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  std::string port = std::to_string(settings.port);
  int rc = getaddrinfo(settings.host.c_str(), port.c_str(), &hints, &result);
  if (rc != 0) {
    error = "cannot resolve " + settings.host + ": " + gai_strerror(rc);
    return false;
  }
  return true;
}

void TuneSocket(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string AddressText(const sockaddr* address) {
  char host[NI_MAXHOST], port[NI_MAXSERV];
  if (getnameinfo(address, address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in),
                  host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "?";
  return address->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + port
                                        : std::string(host) + ":" + port;
}

// A break (Ctrl-C, SIGTERM) while a line waits for its caller is a person
// who wants out: the program ends at once, with the break's status, rather
// than after the wait.
void EndOnBreak(int fd_to_close) {
  if (!BreakPending()) return;
  close(fd_to_close);
  Halt(kBreakExitCode);
}

bool IsSocket(int fd) {
  int type = 0;
  socklen_t size = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0;
}

// An inherited descriptor that is not a socket needs non-blocking reads and
// writes. A new open of the same file keeps the flag off the description
// that others (the BBS, the shell) share; where that is impossible the flag
// is set and put back at the end.
int NonBlockingCopy(int fd, int access, int& restore_flags) {
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  int copy = open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (copy >= 0) return copy;
  restore_flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, restore_flags | O_NONBLOCK);
  return fd;
}

void MakeRaw(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return;
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tcsetattr(fd, TCSANOW, &tio);
}

}  // namespace


// Waits for one caller. False (with a message) when the port cannot be
// listened on; true with in = -1 when nobody called in time.
bool Listen(const std::string& name, const LineSettings& settings, HostFds& fds,
            std::string& error) {
  addrinfo* address = nullptr;
  if (!Resolve(settings, true, address, error)) return false;
  int listener = socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (listener < 0 || bind(listener, address->ai_addr, address->ai_addrlen) != 0 ||
      listen(listener, 1) != 0) {
    error = "cannot listen on " + AddressText(address->ai_addr) + ": " + Errno();
    freeaddrinfo(address);
    if (listener >= 0) close(listener);
    return false;
  }
  freeaddrinfo(address);
  sockaddr_storage bound{};
  socklen_t bound_size = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &bound_size);
  std::fprintf(stderr, "%s: waiting for a caller on %s\n", name.c_str(),
               AddressText(reinterpret_cast<sockaddr*>(&bound)).c_str());
  std::fflush(stderr);
  int64_t deadline = RealMs() + int64_t{settings.wait_s} * 1000;
  for (;;) {
    pollfd p{listener, POLLIN, 0};
    int64_t left = deadline - RealMs();
    if (left < 0) left = 0;
    int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kBreakCheckMs)));
    if (ready == 0 && left > 0) {
      EndOnBreak(listener);
      continue;
    }
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    int caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (caller >= 0) {
      TuneSocket(caller);
      fds.in = fds.out = caller;
      break;
    }
  }
  close(listener);
  fds.socket = true;
  return true;
}

bool Connect(const LineSettings& settings, HostFds& fds, std::string& error) {
  addrinfo* address = nullptr;
  if (!Resolve(settings, false, address, error)) return false;
  int fd = socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int rc = fd < 0 ? -1 : connect(fd, address->ai_addr, address->ai_addrlen);
  if (rc != 0 && fd >= 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int soerr = ETIMEDOUT;
    int64_t deadline = RealMs() + int64_t{settings.wait_s} * 1000;
    int ready = 0;
    for (int64_t left; ready == 0 && (left = deadline - RealMs()) > 0;) {
      ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kBreakCheckMs)));
      if (ready < 0 && errno == EINTR) ready = 0;
      if (ready == 0) EndOnBreak(fd);
    }
    if (ready == 1) {
      socklen_t size = sizeof soerr;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &size);
    }
    errno = soerr;
    rc = soerr == 0 ? 0 : -1;
  }
  if (rc != 0) {
    error = "cannot connect to " + AddressText(address->ai_addr) + ": " + Errno();
    freeaddrinfo(address);
    if (fd >= 0) close(fd);
    return false;
  }
  freeaddrinfo(address);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  TuneSocket(fd);
  fds.in = fds.out = fd;
  fds.socket = true;
  return true;
}


bool Inherit(int in, int out, HostFds& fds) {
  fds.socket = IsSocket(in) && IsSocket(out);
  if (fds.socket) {
    fds.in = in;
    fds.out = out;
  } else if (in == out) {
    fds.in = fds.out = NonBlockingCopy(in, O_RDWR, fds.restore_in_flags);
  } else {
    fds.in = NonBlockingCopy(in, O_RDONLY, fds.restore_in_flags);
    fds.out = NonBlockingCopy(out, O_WRONLY, fds.restore_out_flags);
  }
  // Copies are ours to close; the inherited descriptors are the BBS's.
  fds.own_in = fds.in != in;
  fds.own_out = fds.out != out;
  return true;
}


bool OpenPty(const std::string& name, const LineSettings& settings, HostFds& fds,
             bool& connected, std::string& error) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    error = "cannot make a pty: " + Errno();
    if (master >= 0) close(master);
    return false;
  }
  std::string path = ptsname(master);
  // The caller's side is a serial line, not a terminal: no echo, no line
  // editing, no newline translation.
  int slave = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (slave >= 0) {
    MakeRaw(slave);
    close(slave);
  }
  std::fprintf(stderr, "%s: pty %s\n", name.c_str(), path.c_str());
  std::fflush(stderr);
  fds.in = fds.out = master;
  fds.pty_master = true;
  // The master reports a hang-up until the caller opens the other side.
  int64_t deadline = RealMs() + int64_t{settings.wait_s} * 1000;
  connected = false;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    poll(&p, 1, 0);
    if (!(p.revents & POLLHUP)) {
      connected = true;
      break;
    }
    if (RealMs() >= deadline) break;
    EndOnBreak(master);
    usleep(20000);
  }
  return true;
}

bool OpenTty(int index, const std::string& name, const LineSettings& settings, HostFds& fds,
             std::string& error) {
  int fd = open(settings.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + settings.device + ": " + Errno();
    return false;
  }
  // A file, /dev/null or /dev/zero would be read as the caller's input (or
  // an instant hang-up) without a word: only a terminal device is a line.
  if (!isatty(fd)) {
    close(fd);
    SettingError(name, "tty: takes a terminal device, a serial port such as /dev/ttyS0; " + settings.device +
                           " is not one");
  }
  int exclusive = 0;
  ioctl(fd, TIOCGEXCL, &exclusive);
  if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
    error = settings.device + " is in use";
    close(fd);
    return false;
  }
  KeepTerminal(index, fd, /*made_exclusive=*/exclusive == 0);
  MakeRaw(fd);
  // Received errors come marked in the data (377 0 X), a break as 377 0 0,
  // so that they reach the UART's line status; parity is checked when the
  // frame has it.
  termios tio{};
  if (tcgetattr(fd, &tio) == 0) {
    tio.c_iflag |= PARMRK | INPCK;
    tio.c_iflag &= ~(IGNPAR | IGNBRK | BRKINT | ISTRIP);
    tcsetattr(fd, TCSANOW, &tio);
  }
  fds.in = fds.out = fd;
  fds.tty_device = true;
  return true;
}

}  // namespace pc
