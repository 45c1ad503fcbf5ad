#include "tests/guest/show_callers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "pc/line/tests/peer.h"
#include "tests/support/e2e.h"
#include "tests/support/own_processes.h"

namespace show_callers {
namespace {

}  // namespace

bool Server::Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                   const std::string& stderr_path, Activation activation) {
  stderr_path_ = stderr_path;
  const bool inetd = activation == Activation::kInetd;
  // The port was free a moment ago; should another program take it first,
  // the tool ends and another port is tried. The stand-in inetd takes a
  // port of its own and says which.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = pc::test::FreePort();
    std::vector<std::string> args = {"/usr/bin/systemd-socket-activate", "--accept", "--inetd", "-l",
                                     "127.0.0.1:" + std::to_string(port_)};
    if (inetd) args = {STAND_IN_INETD_PATH};
    else
      for (const auto& [name, value] : env) args.push_back("--setenv=" + name + "=" + value);
    args.insert(args.end(), argv.begin(), argv.end());
    pid_ = fork();
    if (pid_ == 0) {
      if (inetd) {
        clearenv();
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      }
      setpgid(0, 0);
      int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(err, 2);
      std::vector<char*> argp;
      for (auto& a : args) argp.push_back(a.data());
      argp.push_back(nullptr);
      execv(argp[0], argp.data());
      _exit(127);
    }
    for (int waited = 0; waited < 1000; ++waited) {
      std::string said = e2e::ReadText(stderr_path);
      if (size_t at = said.find("Listening on 127.0.0.1:"); at != std::string::npos && said.find('\n', at) != std::string::npos) {
        if (inetd) port_ = static_cast<uint16_t>(std::atoi(said.c_str() + at + 23));
        return true;
      }
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;
      usleep(10000);
    }
    Stop();
  }
  return false;
}

void Server::Stop() {
  if (pid_ <= 0) return;
  if (!e2e::SignalOwnGroup(pid_, SIGKILL)) e2e::SignalOwn(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::vector<int> Server::EndedCodes() const {
  std::vector<int> codes;
  std::istringstream lines(e2e::ReadText(stderr_path_));
  for (std::string line; std::getline(lines, line);) {
    // The calls share the tool's standard error, so its line may follow
    // what a call left on the same line.
    int pid = 0, code = 0;
    size_t at = line.find("Child ");
    if (at != std::string::npos && std::sscanf(line.c_str() + at, "Child %d died with code %d", &pid, &code) == 2)
      codes.push_back(code);
  }
  return codes;
}

// The caller's terminal: telnet decoded into libvterm, and what the
// terminal answers (a cursor position report, say) sent back.
struct Caller::Terminal {
  static constexpr telnet_telopt_t kOptions[] = {{TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
                                                  {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
                                                  {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                                  {-1, 0, 0}};
  Caller* caller;
  telnet_t* telnet;
  VTerm* vt;
  explicit Terminal(Caller* c) : caller(c) {
    telnet = telnet_init(kOptions, &Terminal::OnTelnet, 0, this);
    vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 1);
    vterm_screen_reset(vterm_obtain_screen(vt), 1);
    vterm_output_set_callback(vt, &Terminal::OnAnswer, this);
  }
  ~Terminal() {
    vterm_free(vt);
    telnet_free(telnet);
  }
  static void OnTelnet(telnet_t*, telnet_event_t* event, void* self_ptr) {
    auto* self = static_cast<Terminal*>(self_ptr);
    if (event->type == TELNET_EV_DATA) {
      {
        std::lock_guard lock(self->caller->mu_);
        if (self->caller->data_.empty()) self->caller->first_data_ = Clock::now();
        self->caller->data_.append(event->data.buffer, event->data.size);
        self->caller->arrivals_.emplace_back(Clock::now(), self->caller->data_.size());
      }
      vterm_input_write(self->vt, event->data.buffer, event->data.size);
    } else if (event->type == TELNET_EV_SEND && self->caller->fd_ >= 0) {
      pc::test::WriteAll(self->caller->fd_, std::string_view(event->data.buffer, event->data.size));
    }
  }
  static void OnAnswer(const char* bytes, size_t size, void* self_ptr) {
    auto* self = static_cast<Terminal*>(self_ptr);
    telnet_send(self->telnet, bytes, size);
  }
};

int ConnectFrom(uint16_t port, const std::string& source) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

Caller::Caller(uint16_t port, const std::string& source) : port_(port), source_(source) {
  terminal_ = std::make_unique<Terminal>(this);
  thread_ = std::thread([this] { Run(); });
}

Caller::~Caller() {
  stop_ = true;
  thread_.join();
  if (fd_ >= 0) close(fd_);
}

void Caller::Run() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source_.c_str(), &from.sin_addr);
  bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  start_ = Clock::now();
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closed_at_ = Clock::now();
    closed_ = true;
    return;
  }
  bool pressed = false;
  while (!stop_) {
    if (kill_) {
      linger reset{1, 0};
      setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      close(fd_);
      fd_ = -1;
      closed_at_ = Clock::now();
      closed_ = true;
      return;
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      char buffer[65536];
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        closed_at_ = Clock::now();
        closed_ = true;
        return;
      }
      if (first_byte_ == Clock::time_point{}) first_byte_ = Clock::now();
      telnet_recv(terminal_->telnet, buffer, static_cast<size_t>(n));
    }
    if (press_ && !pressed && SawPrompt()) {
      telnet_send(terminal_->telnet, "x", 1);
      pressed = true;
    }
  }
}

std::string Caller::Data() const {
  std::lock_guard lock(mu_);
  return data_;
}

int Caller::Node() const {
  // The sample logon screen's "Node ........ @NODENR@", colour codes
  // between the label and the number; the banner's "Node N" is the door's
  // own digit, the last of the node's number.
  std::string data = Data();
  const std::string label = "Node ........ ";
  size_t at = data.find(label);
  if (at == std::string::npos) return 0;
  at += label.size();
  while (at < data.size() && data[at] == '\x1b') {
    size_t end = data.find_first_of("ABCDEFGHJKSTfmsu", at + 2);
    if (end == std::string::npos) return 0;
    at = end + 1;
  }
  return std::atoi(data.c_str() + at);
}

std::chrono::microseconds Caller::FirstByte() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(first_byte_ - start_);
}

std::chrono::microseconds Caller::FirstShowByte() const {
  std::lock_guard lock(mu_);
  return std::chrono::duration_cast<std::chrono::microseconds>(first_data_ - start_);
}

std::chrono::microseconds Caller::TimeTo(const std::string& text) const {
  std::lock_guard lock(mu_);
  size_t at = data_.find(text);
  if (at == std::string::npos) return std::chrono::microseconds(-1);
  for (const auto& [when, size] : arrivals_)
    if (size >= at + text.size()) return std::chrono::duration_cast<std::chrono::microseconds>(when - start_);
  return std::chrono::microseconds(-1);
}

std::chrono::microseconds Caller::ClosedAfter() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(closed_at_ - start_);
}

Flood::Flood(uint16_t port, const std::string& source, int connections) {
  thread_ = std::thread([=, this] {
    std::vector<pollfd> fds(connections, pollfd{-1, POLLIN, 0});
    while (!stop_) {
      for (pollfd& p : fds)
        if (p.fd < 0) p.fd = ConnectFrom(port, source);
      if (poll(fds.data(), fds.size(), 10) <= 0) continue;
      for (pollfd& p : fds) {
        char buffer[4096];
        if (p.fd >= 0 && p.revents && read(p.fd, buffer, sizeof buffer) <= 0) {
          close(p.fd);
          p.fd = -1;
          ++dropped_;
        }
      }
    }
    for (pollfd& p : fds)
      if (p.fd >= 0) close(p.fd);
  });
}

Flood::~Flood() {
  stop_ = true;
  thread_.join();
}

}  // namespace show_callers
