/*
 * Starts a set of show servers, each in a work directory of its own, and one HAProxy process that
 * spreads calls over them. The servers must be up first, because their ports are written into the
 * HAProxy configuration. After that a machine is judged from outside, by what its run directory
 * holds: the text of its log and the locks on its node files.
 */
#include "tests/balancer/front.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pc/line/tests/peer.h"
#include "tests/support/e2e.h"
#include "tests/support/own_processes.h"

namespace balancer {

namespace fs = std::filesystem;

Machine::Machine() : dir(e2e::MakeWorkDir()) {}

bool Machine::Start() {
  fs::create_directory(dir + "/tmp");
  return server.Start({LOGONDOOR_RUN_PATH, "--guest", "--node", "auto", "--nodes", std::to_string(kNodes), "--run-dir",
                       dir + "/run", "--proxy"},
                      {{"TMPDIR", dir + "/tmp"}, {"VPC_SCREEN", "none"}}, dir + "/server.txt");
}

// Reads the whole log afresh on each call; a log that can't be opened gives an empty string.
std::string Machine::CallLog() const {
  std::ifstream in(dir + "/run/logondoor.log");
  return {std::istreambuf_iterator<char>(in), {}};
}

int Machine::HeldNodes() const {
  int held = 0;
  for (int node = 1; node <= kNodes; ++node) {
    int fd = open((dir + "/run/node" + std::to_string(node) + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // A non-blocking flock fails while another open file holds the lock, so failure counts the
    // node as held. Where it succeeds, the close below gives the lock back.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) ++held;
    close(fd);
  }
  return held;
}

// Polls up to 500 times, 20 ms apart, so it gives up after about 10 s. It counts occurrences of
// the text, not lines.
bool Machine::WaitForCallLog(const std::string& text, size_t times) const {
  for (int waited = 0; waited < 500; ++waited) {
    std::string log = CallLog();
    size_t found = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
    if (found >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool Balancer::Start(const std::string& dir, const std::vector<uint16_t>& machines) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    // A free port can be taken by another process before HAProxy binds it, so each attempt picks
    // new ones.
    port_ = pc::test::FreePort();
    uint16_t ready_port = pc::test::FreePort();
    std::string config =
        "global\n  maxconn 256\n"
        "defaults\n  mode tcp\n  timeout connect 2s\n  timeout client 2m\n  timeout server 2m\n";
    // Bound with the show's frontend, and connected to only to see that the
    // balancer is up: a connection to the show's own would be a call.
    config += "frontend ready\n  bind 127.0.0.1:" + std::to_string(ready_port) + "\n  tcp-request connection reject\n";
    config += "frontend show\n  bind 127.0.0.1:" + std::to_string(port_) + "\n  default_backend machines\n";
    config += "backend machines\n  balance leastconn\n";
    for (size_t i = 0; i < machines.size(); ++i)
      config += "  server m" + std::to_string(i + 1) + " 127.0.0.1:" + std::to_string(machines[i]) +
                " send-proxy-v2 check inter 300ms\n";
    e2e::WriteFile(dir, "haproxy.cfg", config);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      int out = open((dir + "/haproxy.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      // With -db HAProxy stays in the foreground, so pid_ remains the process to signal and wait
      // for.
      execl(HAPROXY_PATH, HAPROXY_PATH, "-db", "-f", (dir + "/haproxy.cfg").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int waited = 0; waited < 300; ++waited) {
      int fd = pc::test::ConnectTo(ready_port);
      if (fd >= 0) {
        close(fd);
        return true;
      }
      // HAProxy has already exited, so waiting out the 3 s is pointless; go on to the next
      // attempt.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;
      usleep(10000);
    }
    Stop();
  }
  return false;
}

void Balancer::Stop() {
  if (pid_ <= 0) return;
  e2e::SignalOwn(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  // Makes a second Stop do nothing.
  pid_ = -1;
}

std::string Source(int n) { return "127.0.0." + std::to_string(n); }

Front::Front() : dir(e2e::MakeWorkDir()) {}

bool Front::Start() {
  std::vector<uint16_t> ports;
  for (Machine& machine : machines) {
    if (!machine.Start()) return false;
    ports.push_back(machine.server.port());
  }
  if (!balancer.Start(dir, ports)) return false;
  // Let the balancer's health checks (a LOCAL header each) reach every
  // machine before the callers do.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  return true;
}

}  // namespace balancer
