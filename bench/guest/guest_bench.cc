// The public logon show as the system serves it, measured: 20 callers at
// once on 16 nodes under systemd-socket-activate, each call at real speed.
// Prints, per caller, the time from connecting to the first byte (telnet's
// offers), the first data byte (the character-set probe's question) and the
// show's first line, and to the end of the call; per call (logondoor-run and its door), the CPU time used and the
// peak resident memory of its larger process.
//
//   guest_bench [CALLERS [NODES]]
//
// Each call runs under this program's --rusage mode, which waits for it and
// appends its resource use to a file.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/guest/show_callers.h"

namespace {

using show_callers::Caller;

double Ms(std::chrono::microseconds us) { return us.count() / 1000.0; }

// --rusage FILE PROGRAM ARG...: runs the program (standard input and output
// are the caller's) and appends "user_ms system_ms max_rss_kb status door".
int RunMeasured(int argc, char** argv) {
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[3], argv + 3);
    _exit(127);
  }
  // Whether the call ran the door (a caller on a node) or told the caller
  // that every node is busy: the door is logondoor-run's child while it
  // runs, for seconds.
  std::string children = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  bool ran_door = false;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (!ran_door) {
      std::ifstream in(children);
      std::string child;
      ran_door = static_cast<bool>(in >> child);
    }
    usleep(2000);
  }
  rusage use{};
  getrusage(RUSAGE_CHILDREN, &use);
  char line[160];
  int n = std::snprintf(line, sizeof line, "%.1f %.1f %ld %d %d\n",
                        use.ru_utime.tv_sec * 1e3 + use.ru_utime.tv_usec / 1e3,
                        use.ru_stime.tv_sec * 1e3 + use.ru_stime.tv_usec / 1e3, use.ru_maxrss,
                        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ran_door ? 1 : 0);
  // One write, so that lines of calls ending at once do not mix.
  int fd = open(argv[2], O_WRONLY | O_APPEND | O_CREAT, 0644);
  ssize_t written = fd >= 0 ? write(fd, line, static_cast<size_t>(n)) : -1;
  (void)written;
  (void)argc;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

void Summary(const char* what, std::vector<double> values, const char* unit) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  double sum = 0;
  for (double v : values) sum += v;
  std::printf("%-34s min %8.1f  median %8.1f  max %8.1f  mean %8.1f %s\n", what, values.front(),
              values[values.size() / 2], values.back(), sum / values.size(), unit);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--rusage") return RunMeasured(argc, argv);
  int callers_count = argc > 1 ? std::atoi(argv[1]) : 20;
  int nodes = argc > 2 ? std::atoi(argv[2]) : 16;
  std::string dir = std::filesystem::temp_directory_path() / ("guest_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir + "/tmp");
  std::string usage = dir + "/rusage.txt";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = 0;

  show_callers::Server server;
  if (!server.Start({self, "--rusage", usage, LOGONDOOR_RUN_PATH, "--guest", "--node", "auto", "--nodes",
                     std::to_string(nodes), "--run-dir", dir + "/run"},
                    {{"TMPDIR", dir + "/tmp"}, {"VPC_SCREEN", "none"}}, dir + "/server.txt")) {
    std::fprintf(stderr, "guest_bench: systemd-socket-activate did not start\n");
    return 1;
  }
  std::vector<std::unique_ptr<Caller>> callers;
  for (int i = 0; i < callers_count; ++i) {
    // Each from an address of its own, as callers are: one address holds
    // only its share of the nodes.
    callers.push_back(std::make_unique<Caller>(server.port(), "127.0.0." + std::to_string(10 + i % 200)));
    callers.back()->PressKeyAtPrompt();
  }
  std::vector<double> first_byte, first_show_byte, first_line, to_close_busy;
  std::printf("%d callers at once, %d nodes, real speed\n\n"
              " caller  node  first byte ms  first data byte ms  first line ms  ended ms\n",
              callers_count, nodes);
  for (size_t i = 0; i < callers.size(); ++i) {
    Caller& c = *callers[i];
    c.WaitFor([](const Caller& c) { return c.Closed(); }, std::chrono::seconds(120));
    // The show's first line is its date, "01-01-2027 (19:02.27)".
    double line_ms = Ms(c.TimeTo(")\r\n"));
    char line_text[32] = "-";
    if (!c.Busy()) std::snprintf(line_text, sizeof line_text, "%.1f", line_ms);
    std::printf(" %6zu  %4s  %13.1f  %18.1f  %13s  %8.1f\n", i + 1,
                c.Busy() ? "busy" : std::to_string(c.Node()).c_str(), Ms(c.FirstByte()), Ms(c.FirstShowByte()),
                line_text, Ms(c.ClosedAfter()));
    first_byte.push_back(Ms(c.FirstByte()));
    if (!c.Busy()) {
      first_show_byte.push_back(Ms(c.FirstShowByte()));
      first_line.push_back(line_ms);
    }
    if (c.Busy()) to_close_busy.push_back(Ms(c.ClosedAfter()));
  }
  // Every call has appended its line once it has ended.
  std::vector<double> cpu, rss, busy_cpu, busy_rss;
  for (int waited = 0; waited < 500; ++waited) {
    cpu.clear();
    rss.clear();
    busy_cpu.clear();
    busy_rss.clear();
    std::ifstream in(usage);
    double user, system;
    long max_rss;
    int status, door;
    while (in >> user >> system >> max_rss >> status >> door) {
      (door ? cpu : busy_cpu).push_back(user + system);
      (door ? rss : busy_rss).push_back(max_rss / 1024.0);
    }
    if (cpu.size() + busy_cpu.size() >= callers.size()) break;
    usleep(20000);
  }
  server.Stop();
  std::printf("\n");
  Summary("time to first byte", first_byte, "ms");
  Summary("time to the first data byte", first_show_byte, "ms");
  Summary("time to the show's first line", first_line, "ms");
  Summary("busy caller: connect to close", to_close_busy, "ms");
  Summary("CPU per node (both processes)", cpu, "ms");
  Summary("peak RSS per node (larger process)", rss, "MiB");
  Summary("CPU per busy call", busy_cpu, "ms");
  Summary("peak RSS per busy call", busy_rss, "MiB");
  std::filesystem::remove_all(dir);
  return 0;
}
