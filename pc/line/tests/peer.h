// The far end of a line in tests: a socket the test reads and writes, and a
// telnet client built on libtelnet.
#pragma once

#include <arpa/inet.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace pc::test {

// A loopback port that was free a moment ago, for a listener under test.
inline uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// A socket listening on a free loopback port; `port` gets the port. A
// program the test starts does not inherit it.
inline int LoopbackListener(uint16_t& port) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, 1);
  socklen_t size = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return listener;
}

// A connection to a loopback port, or -1.
inline int ConnectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline std::string ReadFor(int fd, int ms, size_t at_least = SIZE_MAX) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < at_least) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    char buffer[65536];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

inline void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// A telnet client: records what the server negotiated and the data it sent.
// With a terminal type, a binary client gives it when asked.
class TelnetClient {
 public:
  explicit TelnetClient(int fd, bool binary, std::string terminal_type = {})
      : fd_(fd), terminal_type_(std::move(terminal_type)) {
    static const telnet_telopt_t kNone[] = {{-1, 0, 0}};
    static const telnet_telopt_t kBinary[] = {{TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
                                              {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                              {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
                                              {-1, 0, 0}};
    static const telnet_telopt_t kBinaryWithType[] = {{TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
                                                      {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                                      {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
                                                      {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
                                                      {-1, 0, 0}};
    telnet_ = telnet_init(!binary ? kNone : terminal_type_.empty() ? kBinary : kBinaryWithType,
                          &TelnetClient::OnEvent, 0, this);
  }
  ~TelnetClient() { telnet_free(telnet_); }

  // Reads and decodes what arrives within `ms`.
  void Pump(int ms, size_t data_at_least = SIZE_MAX) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (data.size() < data_at_least && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buffer[65536];
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      raw.append(buffer, static_cast<size_t>(n));
      telnet_recv(telnet_, buffer, static_cast<size_t>(n));
    }
  }
  void Send(std::string_view text) { telnet_send(telnet_, text.data(), text.size()); }
  // Asks for an option (TELNET_WILL, TELNET_DO, ...), as a client may at
  // any time.
  void Negotiate(int command, int option) {
    telnet_negotiate(telnet_, static_cast<unsigned char>(command), static_cast<unsigned char>(option));
  }

  std::string data;
  std::string raw;
  std::vector<std::pair<int, int>> negotiations;  // (WILL, DO or WONT, option)

 private:
  static void OnEvent(telnet_t*, telnet_event_t* event, void* self_ptr) {
    auto* self = static_cast<TelnetClient*>(self_ptr);
    switch (event->type) {
      case TELNET_EV_DATA:
        self->data.append(event->data.buffer, event->data.size);
        break;
      case TELNET_EV_SEND:
        WriteAll(self->fd_, std::string_view(event->data.buffer, event->data.size));
        break;
      case TELNET_EV_WILL:
        self->negotiations.push_back({TELNET_WILL, event->neg.telopt});
        break;
      case TELNET_EV_DO:
        self->negotiations.push_back({TELNET_DO, event->neg.telopt});
        break;
      case TELNET_EV_WONT:
        self->negotiations.push_back({TELNET_WONT, event->neg.telopt});
        break;
      case TELNET_EV_TTYPE:
        if (event->ttype.cmd == TELNET_TTYPE_SEND) telnet_ttype_is(self->telnet_, self->terminal_type_.c_str());
        break;
      default:
        break;
    }
  }
  int fd_;
  std::string terminal_type_;
  telnet_t* telnet_;
};

}  // namespace pc::test
