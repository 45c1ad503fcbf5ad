// Characters per second through the console, shown nowhere and on a
// terminal (a pty this program opens and drains), and how many writes the
// terminal gets per second of output.
#include <poll.h>
#include <sys/resource.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "pc/clock/clock.h"
#include "pc/crt/crt.h"
#include "pc/crt/tty_screen.h"

namespace {

constexpr std::size_t kTotalBytes = 1 << 20;
constexpr std::size_t kChunk = 64;

// Lines of text in changing colours, so the screen scrolls all the time.
std::string SampleText() {
  std::string text;
  for (int line = 0; text.size() < 64 * 1024; ++line)
    text += "line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog \xb0\xb1\xb2\xdb\r\n";
  return text;
}

struct Figures {
  double seconds;
  std::size_t writes;
};

// `delay_every` > 0: a Delay(1) after that many bytes, as a program that
// paces its output does.
Figures WriteMegabyte(const std::string& text, std::size_t delay_every = 0) {
  auto start = std::chrono::steady_clock::now();
  std::size_t writes_before = pc::TtyWriteCalls();
  for (std::size_t done = 0; done < kTotalBytes; done += kChunk) {
    std::size_t at = done % (text.size() - kChunk);
    pc::TextAttr = static_cast<uint8_t>(done / kChunk % 127 + 1);
    pc::ConsoleWrite(std::string_view(text).substr(at, kChunk));
    pc::KeyPressed();  // a program's poll between its writes
    if (delay_every && (done + kChunk) % delay_every == 0) pc::Delay(1);
  }
  pc::FlushScreen();
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return {elapsed.count(), pc::TtyWriteCalls() - writes_before};
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The share of a core that `wait` uses, over its wall time.
template <typename Wait>
double CoreShare(Wait wait) {
  double cpu = CpuSeconds();
  auto start = std::chrono::steady_clock::now();
  wait();
  std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  return (CpuSeconds() - cpu) / wall.count() * 100;
}

void IdleFigures() {
  setenv("VPC_KEYS", "2:x", 1);
  pc::ClockStartup();
  pc::CrtStartup();
  double polling = CoreShare([] {
    while (!pc::KeyPressed()) pc::Delay(100);
  });
  pc::ReadKey();
  setenv("VPC_KEYS", "2:x", 1);
  pc::ClockStartup();
  pc::CrtStartup();
  double tight = CoreShare([] {
    while (!pc::KeyPressed()) {
    }
  });
  pc::ReadKey();
  pc::ClockStartup();
  pc::CrtStartup();
  double reading = CoreShare([] { pc::ReadKey(); });
  pc::ClockStartup();
  pc::CrtStartup();
  unsetenv("VPC_KEYS");
  double delaying = CoreShare([] { pc::Delay(2000); });
  std::printf("core use for 2 s: KeyPressed every 100 ms %.2f %%, KeyPressed in a tight loop %.2f %%, ReadKey %.2f %%, "
              "Delay %.2f %%\n",
              polling, tight, reading, delaying);
}

}  // namespace

int main() {
  setenv("VPC_SCREEN", "none", 1);
  setenv("VPC_SPEED", "real", 1);
  unsetenv("VPC_KEYS");
  unsetenv("VPC_SCREEN_DUMP");
  pc::ClockStartup();
  pc::CrtStartup();
  std::string text = SampleText();

  Figures none = WriteMegabyte(text);
  std::printf("VPC_SCREEN=none: %.1f M characters/s\n", kTotalBytes / none.seconds / 1e6);

  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> received{0};
  std::thread drain([&] {
    char buf[65536];
    while (!stop) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) received += static_cast<std::size_t>(n);
    }
  });
  pc::AttachTtyScreen(slave);
  Figures tty = WriteMegabyte(text);
  Figures paced = WriteMegabyte(text, 1024);
  stop = true;
  drain.join();
  std::printf("VPC_SCREEN=tty on a pty: %.1f M characters/s, %zu writes in %.3f s (%.1f writes per second of output), "
              "%.1f KiB sent to the terminal\n",
              kTotalBytes / tty.seconds / 1e6, tty.writes, tty.seconds, tty.writes / tty.seconds,
              received.load() / 1024.0);
  std::printf("VPC_SCREEN=tty on a pty, Delay(1) after every KiB: %zu writes in %.3f s (%.1f writes per second of "
              "output)\n",
              paced.writes, paced.seconds, paced.writes / paced.seconds);
  pc::CrtStartup();
  close(slave);
  IdleFigures();
  close(master);
  return 0;
}
