// What charset=utf8 costs the door: logondoor shows a 1 MiB Logon.Ans (the
// sample home's art, repeated) to a caller on tcp-listen, through the
// FOSSIL driver (node 2 of the sample home) and through the UART layer
// (node 3), with the line in CP437 and in UTF-8. Prints the file's bytes
// per second from the caller's connection to the prompt, and what UTF-8
// takes off.
//
//   charset_bench [RUNS]   (default 3; the best run of each counts)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/own_processes.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

uint16_t FreePort() {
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

// Seconds from the caller's connection to the prompt after the file; 0
// when the call did not get there.
double ShowOnce(const std::string& home, int node, bool utf8, bool uart) {
  uint16_t port = FreePort();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(home.c_str()) != 0) _exit(126);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    std::string line = "tcp-listen:" + std::to_string(port) + (uart ? ",uart=16550a" : "") + (utf8 ? ",charset=utf8" : "");
    setenv("VPC_COM1", line.c_str(), 1);
    setenv("VPC_FOSSIL", uart ? "off" : "on", 1);
    setenv("VPC_DRIVE_C", home.c_str(), 1);
    setenv("CORVANE", "C:\\", 1);
    setenv("VPC_SPEED", "instant", 1);
    setenv("VPC_SCREEN", "none", 1);
    std::string node_switch = "-N" + std::to_string(node);
    execl(LOGONDOOR_PATH, "logondoor", node_switch.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int caller = -1;
  for (int i = 0; i < 500 && caller < 0; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      caller = fd;
    } else {
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  auto start = Clock::now();
  double seconds = 0;
  std::string tail;
  std::vector<char> buffer(1 << 16);
  while (caller >= 0) {
    pollfd p{caller, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;
    ssize_t n = read(caller, buffer.data(), buffer.size());
    if (n <= 0) break;
    tail.append(buffer.data(), static_cast<size_t>(n));
    if (tail.find("-pReSs AnY kEy-") != std::string::npos) {
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      (void)!write(caller, "x", 1);
      break;
    }
    if (tail.size() > 64) tail.erase(0, tail.size() - 64);
  }
  int status;
  for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) != pid; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  e2e::SignalOwn(pid, SIGKILL);
  waitpid(pid, &status, 0);
  if (caller >= 0) close(caller);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  std::string home = std::filesystem::temp_directory_path() / ("charset_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  std::string examples = EXAMPLES_DIR;
  for (const char* name : {"CONFER.CFG", "BBS.DAT", "CRVDOOR.DA2", "CORVANE.CF2", "CRVDOOR.DA3", "CORVANE.CF3"})
    WriteFile(home + "/" + name, ReadFile(examples + "/" + name));
  std::string art = ReadFile(examples + "/Logon.Ans"), big;
  while (big.size() < (1u << 20)) big += art;
  WriteFile(home + "/Logon.Ans", big);
  std::printf("Logon.Ans of %zu bytes to a caller on tcp-listen\n", big.size());
  for (bool uart : {false, true}) {
    double best[2] = {0, 0};
    for (int run = 0; run < runs; ++run)
      for (int utf8 = 0; utf8 < 2; ++utf8) {
        double s = ShowOnce(home, uart ? 3 : 2, utf8, uart);
        if (s > 0 && (best[utf8] == 0 || s < best[utf8])) best[utf8] = s;
      }
    if (best[0] == 0 || best[1] == 0) {
      std::printf("%-6s the call did not reach the prompt\n", uart ? "UART" : "FOSSIL");
      continue;
    }
    double cp437 = big.size() / best[0] / 1e6, utf8 = big.size() / best[1] / 1e6;
    std::printf("%-6s cp437 %6.2f MB/s   utf8 %6.2f MB/s   UTF-8 costs %5.1f %% of the throughput\n",
                uart ? "UART" : "FOSSIL", cp437, utf8, 100.0 * (1 - utf8 / cp437));
  }
  std::filesystem::remove_all(home);
  return 0;
}
