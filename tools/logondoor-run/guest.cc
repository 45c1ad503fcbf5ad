#include "tools/logondoor-run/guest.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tools/logondoor-run/calllog.h"
#include "tools/logondoor-run/nodes.h"
#include "tools/logondoor-run/options.h"
#include "tools/logondoor-run/proxy.h"
#include "tools/logondoor-run/report.h"

namespace launcher {
namespace {

// A telnet caller's speed as the packages of today write it; the show
// prints it.
constexpr int kTelnetSpeed = 38400;
// A caller the board does not know: a new user's level.
constexpr int kGuestSecurity = 10;

bool HasControl(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

std::optional<std::string> GuestDoor32(const Guest& guest, std::string& error) {
  if (HasControl(guest.name)) {
    error = "a guest's name holds no control characters";
    return std::nullopt;
  }
  if (HasControl(guest.board)) {
    error = "a board's name holds no control characters";
    return std::nullopt;
  }
  // Connection 2 (telnet) on handle -1: the caller is on standard input and
  // output; emulation 1 (ANSI).
  std::string lines[] = {"2",
                         "-1",
                         std::to_string(kTelnetSpeed),
                         guest.board,
                         "0",
                         guest.name,
                         guest.name,
                         std::to_string(kGuestSecurity),
                         std::to_string(guest.minutes),
                         "1",
                         std::to_string(guest.node)};
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string BusyLine(int nodes) {
  return "All " + std::to_string(nodes) + " nodes are busy; call again soon.";
}

void TellGuestAndLetGo(int fd, std::string_view text) {
  if (fd < 0) return;
  // A caller who reads nothing has filled the window: the line is lost
  // with the call, after a second at most.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (size_t done = 0; done < text.size();) {
    ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || left.count() <= 0) break;
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return;
  // Unread input at the close would make TCP reset the connection, which
  // can destroy the line before the caller has read it.
  shutdown(fd, SHUT_WR);
  char sink[4096];
  while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
}

std::string AddressFullLine() { return "Your address has all the calls it may have here; call again soon."; }

bool TakeGuestOption(int argc, char** argv, int& i, GuestOptions& options, std::string& error) {
  std::string arg = argv[i];
  bool has_value = i + 1 < argc;
  std::string value = has_value ? argv[i + 1] : "";
  if (arg == "--guest") {
    options.on = true;
    // The name is optional: a next argument that is no option is it.
    if (has_value && !value.starts_with("--")) {
      options.guest.name = value;
      ++i;
    }
    return true;
  }
  if (arg == "--proxy") {
    options.proxy = true;
    return true;
  }
  if (arg == "--node" && value == "auto") {
    options.node_auto = true;
    ++i;
    return true;
  }
  if (arg == "--nodes" || arg == "--per-address" || arg == "--run-dir") {
    if (!has_value) {
      error = arg + " takes a value";
      return true;
    }
    ++i;
    if (arg == "--run-dir") {
      options.run_dir = value;
      return true;
    }
    char* end = nullptr;
    long nodes = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end || nodes < 1 || nodes > 255) error = arg + " takes a number 1 to 255";
    (arg == "--nodes" ? options.nodes : options.per_address) = static_cast<int>(nodes);
    return true;
  }
  return false;
}

std::string HostBoardName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || HasControl(host)) return "";
  return host;
}

bool PrepareGuestCall(Options& o, std::string& door32, int& status) {
  GuestOptions& g = o.guest;
  auto fail = [&](int code, const std::string& message) {
    // Every node busy is no fault, and a flood of such callers would flood
    // the system log: that note stays on standard error or nowhere.
    if (code == 0) {
      if (ReportsOnStderr()) ReportBesideLog(message);
    } else {
      Report(message);
    }
    status = code;
    return false;
  };
  std::string dir = RunDirectory(g.run_dir);
  std::string error;
  if (!PrepareRunDirectory(dir, o.home, error)) return fail(1, error);
  if (o.log_path.empty()) {
    // systemd's LogsDirectory= outlives a reboot; the run directory does not.
    const char* logs = std::getenv("LOGS_DIRECTORY");
    o.log_path = (logs && *logs == '/' ? std::string(logs, std::strcspn(logs, ":")) : dir) + "/logondoor.log";
  }
  const std::string fold_path = dir + "/turned-away.state";
  // Over SSH the caller is on sshd's pty, or on its local socket for a
  // client that asked for none (ssh -T), neither of which has a far end:
  // sshd names the client instead.
  g.caller = PeerAddress(STDIN_FILENO);
  if (!g.caller && !IsNetworkSocket(STDIN_FILENO)) g.caller = SshClientAddress(std::getenv("SSH_CONNECTION"));
  if (g.proxy) {
    // Before the node: the guard counts the caller, not the balancer.
    ProxyHeaderRead header = PeekProxyHeader(STDIN_FILENO, kProxyHeaderWaitMs);
    // The balancer's checks come every few seconds: no line for each.
    if (header.outcome == pc::ProxyOutcome::kNoCaller) {
      status = 0;
      return false;
    }
    if (header.outcome != pc::ProxyOutcome::kCaller) {
      CallRecord refused;
      refused.outcome = "not started: the connection is refused: " + header.why;
      refused.from = g.caller;
      LogCall(o.log_path, refused);
      return fail(0, "the connection is refused: " + header.why);
    }
    g.caller = header.caller;
  }
  g.guest.node = o.node > 0 ? o.node : 1;
  if (g.node_auto) {
    std::optional<HeldNode> held;
    TurnedAway why = TurnedAway::kNone;
    int per_address = g.per_address > 0 ? g.per_address : DefaultPerAddress(g.nodes);
    if (!TakeFreeNode(dir, g.nodes, per_address, g.caller, held, why, error)) return fail(1, error);
    if (!held) {
      bool full = why == TurnedAway::kAddressFull;
      // As the time-up line goes: a caller who typed ahead would otherwise
      // have the connection reset at our close, and a client may drop the
      // line with it.
      TellGuestAndLetGo(STDOUT_FILENO, (full ? AddressFullLine() : BusyLine(g.nodes)) + "\r\n");
      std::string reason = full ? "its address holds " + std::to_string(per_address) + " of the nodes already"
                                : "all " + std::to_string(g.nodes) + " nodes are busy";
      LogTurnedAway(o.log_path, fold_path, g.caller, why, reason, std::time(nullptr));
      return fail(0, reason + "; the caller was told so");
    }
    // The lock stays open, and the node held, until this process ends.
    g.guest.node = held->node;
  }
  FlushTurnedAway(o.log_path, fold_path, std::time(nullptr));
  // A public show greets its first caller with a name, not a blank: the
  // installed home names no board until the sysop does.
  g.guest.board = HostBoardName();
  if (o.time_limit_minutes) g.guest.minutes = std::max(1, static_cast<int>(std::ceil(*o.time_limit_minutes)));
  auto text = GuestDoor32(g.guest, error);
  if (!text) return fail(2, "--guest: " + error);
  door32 = *text;
  o.node = g.guest.node;
  // The caller is on standard input and output unless the command line
  // puts the call elsewhere (--io local: the sysop's screen): as telnet on
  // a TCP connection only. A terminal (the pty of an SSH session), a pipe
  // or a local socket (an SSH session without a pty) carries the caller's
  // own bytes, to which telnet's offers are stray ones.
  if (o.io == Io::kGuess) o.io = Io::kStdio;
  if (IsNetworkSocket(STDIN_FILENO)) o.telnet = true;
  o.count = false;
  return true;
}

}  // namespace launcher
