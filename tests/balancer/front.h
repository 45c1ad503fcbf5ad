// The show on three machines behind HAProxy, for the test and the
// benchmark: each machine a systemd-socket-activate on a free loopback port
// with `logondoor-run --guest --node auto --proxy` and a run directory of
// its own; HAProxy in front (balance leastconn, send-proxy-v2, health checks
// on), in the foreground as a child of this process, its configuration
// written to a directory of its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/guest/show_callers.h"

namespace balancer {

inline constexpr int kNodes = 4;

struct Machine {
  std::string dir;
  show_callers::Server server;
  Machine();
  bool Start();
  std::string CallLog() const;
  // The nodes whose lock a call holds now.
  int HeldNodes() const;
  // Until the call log holds `text` `times` times; true when it did.
  bool WaitForCallLog(const std::string& text, size_t times = 1) const;
};

class Balancer {
 public:
  bool Start(const std::string& dir, const std::vector<uint16_t>& machines);
  void Stop();
  ~Balancer() { Stop(); }
  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

struct Front {
  std::string dir;
  Machine machines[3];
  Balancer balancer;
  Front();
  bool Start();
};

// The loopback address 127.0.0.n.
std::string Source(int n);

}  // namespace balancer
