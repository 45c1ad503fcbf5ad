// Many callers of the logon show at once, on a telnet port that
// systemd-socket-activate serves as the system's socket activation would:
// one logondoor-run per connection, the connection as its standard input
// and output. Each caller is a thread with a real telnet client (libtelnet)
// and a real terminal (libvterm, UTF-8), which answers what the show asks
// of it; for tests and the benchmark that prints the figures.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace show_callers {

inline constexpr const char* kPrompt = "-pReSs AnY kEy-";

// How connections reach the program: systemd-socket-activate --accept
// --inetd (the connection on standard input and output), or a classic
// inetd (on 0, 1 and 2), here the stand-in of this folder.
enum class Activation { kSocketActivate, kInetd };

// A server of the show on a free loopback port.
class Server {
 public:
  // `env` reaches the program (the tools pass on nothing else).
  bool Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& stderr_path, Activation activation = Activation::kSocketActivate);
  // Ends the tool and every call it started.
  void Stop();
  ~Server() { Stop(); }
  uint16_t port() const { return port_; }
  // The exit status of each program it started that has ended, in order.
  std::vector<int> EndedCodes() const;

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string stderr_path_;
};

// A connection to `port` on 127.0.0.1 from `source`, or -1.
int ConnectFrom(uint16_t port, const std::string& source);

class Caller {
 public:
  using Clock = std::chrono::steady_clock;
  // A caller from `source` (a loopback address: 127.0.0.2 is another
  // address than 127.0.0.1).
  explicit Caller(uint16_t port, const std::string& source = "127.0.0.1");
  ~Caller();

  // Asks the caller to press a key once the prompt shows.
  void PressKeyAtPrompt() { press_ = true; }
  // Drops the connection at once (a reset), as a killed client does.
  void Kill() { kill_ = true; }

  // Until `done` holds or `timeout` passes; true when it held.
  template <typename Predicate>
  bool WaitFor(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (done(*this)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done(*this);
  }

  // What the show has sent so far (telnet decoded), and what it shows.
  std::string Data() const;
  bool SawPrompt() const { return Data().find(kPrompt) != std::string::npos; }
  bool Busy() const { return Data().find("nodes are busy") != std::string::npos; }
  bool Closed() const { return closed_; }
  // The node the show named, or 0.
  int Node() const;
  // From connecting to the first byte (telnet's negotiation, say), to the
  // first byte of the show, and to the connection's close.
  std::chrono::microseconds FirstByte() const;
  std::chrono::microseconds FirstShowByte() const;
  // From connecting to the arrival of the last byte of `text`'s first
  // appearance, or -1 when it has not appeared.
  std::chrono::microseconds TimeTo(const std::string& text) const;
  std::chrono::microseconds ClosedAfter() const;

 private:
  void Run();
  struct Terminal;
  uint16_t port_;
  std::string source_;
  int fd_ = -1;
  std::unique_ptr<Terminal> terminal_;
  mutable std::mutex mu_;
  std::string data_;
  std::vector<std::pair<Clock::time_point, size_t>> arrivals_;  // when data_ reached each size
  Clock::time_point start_, first_byte_, first_data_, closed_at_;
  std::atomic<bool> press_{false}, kill_{false}, closed_{false}, stop_{false};
  std::thread thread_;
};

// One address's connections, held open and silent (what the show sends is
// read and dropped), each made again the moment it is dropped: an attacker
// who wants every node.
class Flood {
 public:
  Flood(uint16_t port, const std::string& source, int connections);
  ~Flood();
  // How many connections the show has dropped so far.
  int dropped() const { return dropped_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> dropped_{0};
  std::thread thread_;
};

}  // namespace show_callers
