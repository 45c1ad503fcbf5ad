// logondoor's speed and timing, measured from the caller's side of a real
// line: the time from the door's start to its first byte, the show's waits
// at real speed, the cost of waiting at the prompt, and a large logon
// screen's rate through the FOSSIL driver and through the UART layer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/logondoor/bbs_home.h"

namespace {

using Clock = std::chrono::steady_clock;
using logondoor_test::Door;
using logondoor_test::Home;
namespace d = kit::door_info_fields;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A listening socket the door dials out to (VPC_COM1=tcp:...), so that the
// clock can start before the door does.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 1);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
  int Accept(int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return -1;
    return accept(fd, nullptr, nullptr);
  }
};

// What the caller received, with the time each byte arrived.
struct Received {
  std::string data;
  std::vector<std::pair<std::size_t, Clock::time_point>> chunks;  // end offset, arrival

  Clock::time_point TimeOf(std::size_t offset) const {
    for (auto& [end, at] : chunks)
      if (offset < end) return at;
    return chunks.empty() ? Clock::now() : chunks.back().second;
  }
  // Reads until `text` has arrived from `from` on, or `ms` pass.
  bool ReadUntil(int fd, const std::string& text, int ms, std::size_t from = 0) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (data.find(text, from) == std::string::npos) {
      int left = static_cast<int>(Ms(deadline - Clock::now()));
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return false;
      char buffer[65536];
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
      chunks.emplace_back(data.size(), Clock::now());
    }
    return true;
  }
};

double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::map<std::string, std::string> DialOut(const Home& home, uint16_t port, const char* speed) {
  return home.Env({{"VPC_COM1", "tcp:127.0.0.1:" + std::to_string(port)}, {"VPC_SPEED", speed}});
}

void FirstByte() {
  std::vector<double> ms;
  for (int run = 0; run < 20; ++run) {
    Home home;
    home.Remote();
    home.Write();
    Listener listener;
    auto start = Clock::now();
    Door door(home.dir, {"-N1"}, DialOut(home, listener.port, "instant"));
    int fd = listener.Accept(5000);
    Received got;
    if (fd < 0 || !got.ReadUntil(fd, std::string(1, got.data.empty() ? '0' : got.data[0]), 5000)) {
      std::printf("first byte: no byte\n");
      return;
    }
    ms.push_back(Ms(got.chunks.front().second - start));
    close(fd);
    door.Wait(5000);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("first byte on the line after the door's start: median %.1f ms, min %.1f, max %.1f (20 runs)\n",
              ms[ms.size() / 2], ms.front(), ms.back());
}

void ShowTiming() {
  Home home;
  home.Remote();
  home.Write();
  Listener listener;
  Door door(home.dir, {"-N1"}, DialOut(home, listener.port, "real"));
  int fd = listener.Accept(5000);
  Received got;
  if (fd < 0 || !got.ReadUntil(fd, "-pReSs AnY kEy-", 20000)) {
    std::printf("show timing: the prompt never came\n");
    return;
  }
  auto at = [&](const std::string& text, std::size_t from = 0) {
    return got.TimeOf(got.data.find(text, from));
  };
  const double dots = Ms(at("\r\n\r\n\a") - at("please Wait\r\n"));
  const double pause = Ms(at("\x1b[2J") - at("Node 1"));
  // Every blink starts with its cursor move; they come 100 ms apart.
  std::vector<double> blinks;
  std::size_t pos = got.data.find("\x1b[9;26H");
  Clock::time_point last = got.TimeOf(pos);
  while ((pos = got.data.find("H\x1b[0;", pos + 1)) != std::string::npos) {
    Clock::time_point now = got.TimeOf(pos);
    if (now != last) blinks.push_back(Ms(now - last));
    last = now;
  }
  double worst = 0;
  for (double b : blinks) worst = std::max(worst, std::abs(b - 100) / 100);
  std::printf("dots: %.1f ms for 500 (%.2f %%); pause: %.1f ms for 1000 (%.2f %%); blinks: %zu, worst %.2f %% off 100 ms\n",
              dots, std::abs(dots - 500) / 5, pause, std::abs(pause - 1000) / 10, blinks.size(), worst * 100);

  // Waiting at the prompt.
  const double cpu0 = CpuSeconds(door.Pid());
  const auto t0 = Clock::now();
  got.ReadUntil(fd, "never", 5000);
  const double cpu = CpuSeconds(door.Pid()) - cpu0;
  std::printf("waiting at the prompt: %.2f %% of a core over %.1f s\n", 100 * cpu / (Ms(Clock::now() - t0) / 1000),
              Ms(Clock::now() - t0) / 1000);
  (void)!write(fd, "x", 1);
  close(fd);
  door.Wait(10000);
}

void BigScreen(int driver, const char* name) {
  Home home;
  home.Remote();
  home.drop.SetNumber(d::PortDriver, driver);
  std::string big = "\x1b[2J\x1b[H";
  while (big.size() < (1u << 20)) big += "|14@X1F 0123456789 The quick brown fox jumps over the lazy dog @X07\r\n";
  big.resize(1u << 20);
  home.Write(big);
  Listener listener;
  Door door(home.dir, {"-N1"}, DialOut(home, listener.port, "instant"));
  int fd = listener.Accept(5000);
  Received got;
  if (fd < 0 || !got.ReadUntil(fd, "\x1b[2J", 10000) || !got.ReadUntil(fd, "\x1b[9;26H", 60000)) {
    std::printf("%s: the screen never ended\n", name);
    return;
  }
  const std::size_t from = got.data.find("\x1b[2J");
  const std::size_t to = got.data.find("\x1b[9;26H");
  const double seconds = Ms(got.TimeOf(to) - got.TimeOf(from)) / 1000;
  std::printf("1 MiB Logon.Ans through the %s: %.1f MB/s (%zu bytes on the line in %.3f s)\n", name,
              static_cast<double>(to - from) / seconds / 1e6, to - from, seconds);
  (void)!write(fd, "x", 1);
  close(fd);
  door.Wait(10000);
}

}  // namespace

int main() {
  // The figures are host timings: a loaded machine shows in them.
  std::ifstream load("/proc/loadavg");
  std::string one_minute;
  load >> one_minute;
  std::printf("host load average (1 min): %s on %ld processors\n", one_minute.c_str(), sysconf(_SC_NPROCESSORS_ONLN));
  FirstByte();
  ShowTiming();
  BigScreen(kit::kPortDriverFossil, "FOSSIL driver");
  BigScreen(0, "UART layer");
}
