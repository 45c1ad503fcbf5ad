// How fast `comcat` moves data between its standard streams and a TCP
// caller on loopback, each way, on the FOSSIL driver and on the UART layer
// (every byte an interrupt through the PIC and the interrupt service);
// how closely a paced UART keeps its speed; what an idle call costs; and
// how soon comcat hears a typed byte and the caller's hang-up.
//
//   comcat_bench [MEGABYTES]   (default 32)
//   comcat_bench loss          bytes lost with pace on each kind of UART
//   comcat_bench latency       a typed byte's and a hang-up's time
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/own_processes.h"

namespace {

struct Run {
  pid_t pid;
  int to_stdin;
  int from_stdout;
  int caller;
};

struct Setup {
  const char* layer = "--fossil";
  const char* options = "";  // appended to the line's setting
  const char* baud = nullptr;
};

Run Start(const Setup& setup) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, 1);
  socklen_t size = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  std::string setting = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + setup.options;
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    // Its word on each call's end ("carrier lost") is no figure.
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 2);
    setenv("VPC_COM1", setting.c_str(), 1);
    if (setup.baud)
      execl(COMCAT_PATH, "comcat", setup.layer, "--baud", setup.baud, static_cast<char*>(nullptr));
    else
      execl(COMCAT_PATH, "comcat", setup.layer, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  int caller = accept(listener, nullptr, nullptr);
  close(listener);
  return {pid, in[1], out[0], caller};
}

void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

size_t ReadCount(int fd, size_t want) {
  static char buffer[1 << 16];
  size_t got = 0;
  while (got < want) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

double Measure(const Setup& setup, bool upload, size_t bytes) {
  Run run = Start(setup);
  std::string data(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(i * 131 + i / 4093);
  auto start = std::chrono::steady_clock::now();
  size_t got;
  if (upload) {
    std::thread writer([&] { WriteAll(run.to_stdin, data); close(run.to_stdin); });
    got = ReadCount(run.caller, bytes);
    writer.join();
  } else {
    std::thread writer([&] { WriteAll(run.caller, data); });
    got = ReadCount(run.from_stdout, bytes);
    writer.join();
    close(run.to_stdin);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(run.caller);
  int status;
  waitpid(run.pid, &status, 0);
  close(run.from_stdout);
  if (got != bytes) std::fprintf(stderr, "only %zu of %zu bytes arrived\n", got, bytes);
  return bytes / seconds / 1e6;
}


// Bytes a second that a paced port moves one way, counted over `seconds`
// after the first byte arrived.
double PacedRate(const char* baud, bool upload, double seconds) {
  Setup setup{"--uart", ",pace", baud};
  Run run = Start(setup);
  std::string data(static_cast<size_t>(std::atoi(baud) / 10 * (seconds + 2)), 'x');
  std::thread writer([&] { WriteAll(upload ? run.to_stdin : run.caller, data); });
  int fd = upload ? run.caller : run.from_stdout;
  static char buffer[1 << 16];
  ssize_t first = read(fd, buffer, sizeof buffer);
  auto start = std::chrono::steady_clock::now();
  size_t got = 0;
  for (;;) {
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed >= seconds || first <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>((seconds - elapsed) * 1000) + 1) <= 0) continue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  e2e::SignalOwn(run.pid, SIGKILL);
  close(run.caller);
  close(run.to_stdin);
  close(run.from_stdout);
  int status;
  waitpid(run.pid, &status, 0);
  writer.join();
  return got / elapsed;
}

// CPU seconds a child has used, from /proc.
double CpuSeconds(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return 0;
  char text[1024] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[n] = 0;
  // Fields 14 and 15 (utime, stime) follow the command name in brackets.
  const char* rest = std::strrchr(text, ')');
  unsigned long utime = 0, stime = 0;
  if (rest) std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Share of one core that an idle call (nothing either way) costs.
double IdleShare(const Setup& setup, double seconds) {
  Run run = Start(setup);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double before = CpuSeconds(run.pid);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  double used = CpuSeconds(run.pid) - before;
  close(run.to_stdin);
  close(run.caller);
  int status;
  waitpid(run.pid, &status, 0);
  close(run.from_stdout);
  return used / seconds;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// An idle call, then one byte from the caller: the seconds until it comes
// out of comcat's standard output, the median of `rounds`.
double EchoSeconds(const Setup& setup, int rounds) {
  Run run = Start(setup);
  // The port is open once comcat's first byte reaches the caller.
  WriteAll(run.to_stdin, "x");
  ReadCount(run.caller, 1);
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // longer than an idle wait
    auto start = std::chrono::steady_clock::now();
    WriteAll(run.caller, "k");
    if (ReadCount(run.from_stdout, 1) != 1) break;
    times.push_back(Seconds(start));
  }
  close(run.to_stdin);
  close(run.caller);
  int status;
  waitpid(run.pid, &status, 0);
  close(run.from_stdout);
  return times.empty() ? -1 : Median(times);
}

// An idle call that the caller hangs up: the seconds until comcat has
// ended, the median of `rounds` calls.
double HangUpSeconds(const Setup& setup, int rounds) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    Run run = Start(setup);
    WriteAll(run.to_stdin, "x");
    ReadCount(run.caller, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto start = std::chrono::steady_clock::now();
    close(run.caller);
    int status;
    waitpid(run.pid, &status, 0);
    times.push_back(Seconds(start));
    close(run.to_stdin);
    close(run.from_stdout);
  }
  return Median(times);
}

// A caller sends `seconds` worth of bytes at the paced speed to comcat --uart
// on a UART of kind `uart`: how many never came out of its standard output.
size_t PacedLoss(const char* uart, const char* baud, double seconds) {
  std::string options = std::string(",pace,uart=") + uart;
  Setup setup{"--uart", options.c_str(), baud};
  Run run = Start(setup);
  WriteAll(run.to_stdin, "x");
  ReadCount(run.caller, 1);
  std::string data(static_cast<size_t>(std::atoi(baud) / 10 * seconds), '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 4093);
  std::thread writer([&] { WriteAll(run.caller, data); });
  static char buffer[1 << 16];
  size_t got = 0;
  for (;;) {
    pollfd p{run.from_stdout, POLLIN, 0};
    if (got >= data.size() || poll(&p, 1, 2000) <= 0) break;
    ssize_t n = read(run.from_stdout, buffer, sizeof buffer);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  writer.join();
  close(run.to_stdin);
  close(run.caller);
  int status;
  waitpid(run.pid, &status, 0);
  close(run.from_stdout);
  return data.size() - std::min(got, data.size());
}

void Throughput(size_t megabytes) {
  size_t bytes = megabytes * 1000 * 1000;
  for (const char* layer : {"--fossil", "--uart"}) {
    Setup setup{layer};
    std::printf("comcat %s, %zu MB each way over loopback TCP\n", layer, megabytes);
    std::printf("  standard input -> caller: %7.1f MB/s\n", Measure(setup, true, bytes));
    std::printf("  caller -> standard output: %7.1f MB/s\n", Measure(setup, false, bytes));
  }
  std::printf("comcat --uart with pace, 8N1 (10 bits a byte)\n");
  for (const char* baud : {"115200", "2400"}) {
    double ideal = std::atoi(baud) / 10.0;
    double seconds = ideal > 1000 ? 5 : 10;
    double up = PacedRate(baud, true, seconds), down = PacedRate(baud, false, seconds);
    std::printf("  %6s: to caller %8.1f B/s (%+.2f %%), from caller %8.1f B/s (%+.2f %%), ideal %.0f\n", baud,
                up, (up / ideal - 1) * 100, down, (down / ideal - 1) * 100, ideal);
  }
}

void Loss() {
  std::printf("comcat --uart with pace: of what a caller sends in 5 s, the bytes lost\n");
  for (const char* uart : {"8250b", "16450", "16550", "16550a"})
    for (const char* baud : {"2400", "38400", "115200"})
      std::printf("  %-6s at %6s: %zu of %d\n", uart, baud, PacedLoss(uart, baud, 5), std::atoi(baud) / 2);
}

void Idle() {
  std::printf("idle call, 10 s\n");
  for (const char* layer : {"--fossil", "--uart"})
    std::printf("  comcat %-8s %6.2f %% of a core\n", layer, IdleShare(Setup{layer}, 10) * 100);
}

void Latency() {
  std::printf("after an idle moment, median of 21\n");
  for (const char* layer : {"--fossil", "--uart"})
    std::printf("  comcat %-8s one byte from the caller to standard output %8.4f s, hang-up to end %8.4f s\n",
                layer, EchoSeconds(Setup{layer}, 21), HangUpSeconds(Setup{layer}, 21));
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string only = argc > 1 && !std::isdigit(static_cast<unsigned char>(argv[1][0])) ? argv[1] : "";
  if (only.empty()) {
    Throughput(argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32);
    Loss();
    Idle();
    Latency();
  } else if (only == "loss") {
    Loss();
  } else if (only == "latency") {
    Latency();
  } else {
    std::fprintf(stderr, "usage: comcat_bench [MEGABYTES | loss | latency]\n");
    return 2;
  }
  return 0;
}
