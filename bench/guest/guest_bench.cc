// The public logon show as the system serves it, measured under
// systemd-socket-activate, each call at real speed.
//
// First, side by side in one run: the time from connecting to the first
// byte of a guest call (telnet's offers) against that of a trivial C++
// program started by the same activator, ROUNDS of each in turn, and the
// ratio of the medians against its goal (2 x).
//
// Then CALLERS at once on NODES nodes: per caller, the time to the first
// byte, to the first data byte (the character-set probe's question), to
// the show's first line and to the end of the call; per call (logondoor-run
// and its door) the CPU time and memory: the proportional set size (PSS)
// and the private memory of both processes while both run, and those of a
// caller turned away at the busy line; and what 1,000 of each at once
// would take (each one's private memory, plus what they share once).
//
//   guest_bench [CALLERS [NODES [ROUNDS]]]   (default 20 16 15)
//
// Exits with 3 when the first byte misses its goal. Each call of the second
// part runs under this program's --measure mode, which waits for it and
// appends its resource use to a file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/guest/show_callers.h"

namespace {

using show_callers::Caller;

double Ms(std::chrono::microseconds us) { return us.count() / 1000.0; }

struct Memory {
  long rss_kb = 0, pss_kb = 0, private_kb = 0;
  Memory& operator+=(const Memory& m) {
    rss_kb += m.rss_kb;
    pss_kb += m.pss_kb;
    private_kb += m.private_kb;
    return *this;
  }
};

// A process's memory now, from /proc/PID/smaps_rollup; all 0 once it is gone.
Memory MemoryOf(pid_t pid) {
  Memory m;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string name;
  long kb = 0;
  std::string unit;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    if (!(fields >> name >> kb)) continue;
    if (name == "Rss:") m.rss_kb = kb;
    if (name == "Pss:") m.pss_kb = kb;
    if (name == "Private_Clean:" || name == "Private_Dirty:") m.private_kb += kb;
  }
  return m;
}

// --measure FILE PROGRAM ARG...: runs the program (standard input and
// output are the caller's) and appends "user_ms system_ms status door
// rss_kb pss_kb private_kb": the memory of the program and its door while
// both run (the most seen), or, for a call that never ran the door (a
// caller turned away), the program's at its end. The program is traced
// only to be stopped at its end before its memory goes: signals pass on.
int RunMeasured(char** argv) {
  pid_t pid = fork();
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execv(argv[3], argv + 3);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);  // stopped at the exec
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  // The door is logondoor-run's child while it runs, for seconds.
  std::string children = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  bool ran_door = false;
  Memory most, at_end;
  for (int round = 0;; ++round) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid && WIFSTOPPED(status)) {
      int signal_number = WSTOPSIG(status);
      if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
        at_end = MemoryOf(pid);
        signal_number = 0;
      }
      ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal_number)));
      continue;
    }
    if (got != 0) break;
    if (round % 5 == 0) {
      std::ifstream in(children);
      pid_t door = 0;
      if (in >> door) {
        ran_door = true;
        Memory both = MemoryOf(pid);
        Memory of_door = MemoryOf(door);
        if (both.pss_kb > 0 && of_door.pss_kb > 0) {
          both += of_door;
          if (both.pss_kb > most.pss_kb) most = both;
        }
      }
    }
    usleep(2000);
  }
  rusage use{};
  getrusage(RUSAGE_CHILDREN, &use);
  const Memory& m = ran_door ? most : at_end;
  char line[200];
  int n = std::snprintf(line, sizeof line, "%.1f %.1f %d %d %ld %ld %ld\n",
                        use.ru_utime.tv_sec * 1e3 + use.ru_utime.tv_usec / 1e3,
                        use.ru_stime.tv_sec * 1e3 + use.ru_stime.tv_usec / 1e3,
                        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ran_door ? 1 : 0,
                        m.rss_kb, m.pss_kb, m.private_kb);
  // One write, so that lines of calls ending at once do not mix.
  int fd = open(argv[2], O_WRONLY | O_APPEND | O_CREAT, 0644);
  ssize_t written = fd >= 0 ? write(fd, line, static_cast<size_t>(n)) : -1;
  (void)written;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// From connecting to the first byte, in ms; -1 when none came.
double FirstByteMs(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  auto start = std::chrono::steady_clock::now();
  double ms = -1;
  char byte;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && read(fd, &byte, 1) == 1)
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  return ms;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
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
  if (argc >= 4 && std::string(argv[1]) == "--measure") return RunMeasured(argv);
  int callers_count = argc > 1 ? std::atoi(argv[1]) : 20;
  int nodes = argc > 2 ? std::atoi(argv[2]) : 16;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 15;
  std::string dir = std::filesystem::temp_directory_path() / ("guest_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir + "/tmp");
  std::string usage = dir + "/usage.txt";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = 0;
  const std::map<std::string, std::string> env = {{"TMPDIR", dir + "/tmp"}, {"VPC_SCREEN", "none"}};

  // The first byte, side by side: each round one connection to each, the
  // guest's dropped at its first byte (a hang-up, which frees its node).
  show_callers::Server trivial, guest;
  if (!trivial.Start({ONE_BYTE_PATH}, {}, dir + "/trivial.txt") ||
      !guest.Start({LOGONDOOR_RUN_PATH, "--guest", "--node", "auto", "--nodes", std::to_string(nodes), "--run-dir",
                    dir + "/run-first"},
                   env, dir + "/guest.txt")) {
    std::fprintf(stderr, "guest_bench: systemd-socket-activate did not start\n");
    return 1;
  }
  std::vector<double> trivial_ms, guest_ms;
  for (int round = 0; round < rounds; ++round) {
    trivial_ms.push_back(FirstByteMs(trivial.port()));
    guest_ms.push_back(FirstByteMs(guest.port()));
    usleep(100000);
  }
  trivial.Stop();
  guest.Stop();
  constexpr double kGoal = 2.0;
  double ratio = Median(guest_ms) / Median(trivial_ms);
  std::printf("first byte under systemd-socket-activate, %d rounds side by side (median)\n"
              "  a trivial C++ program        %6.2f ms\n"
              "  a guest call                 %6.2f ms  %.2f x (goal %.0f x)\n\n",
              rounds, Median(trivial_ms), Median(guest_ms), ratio, kGoal);

  show_callers::Server server;
  if (!server.Start({self, "--measure", usage, LOGONDOOR_RUN_PATH, "--guest", "--node", "auto", "--nodes",
                     std::to_string(nodes), "--run-dir", dir + "/run"},
                    env, dir + "/server.txt")) {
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
  struct Use {
    std::vector<double> cpu, rss, pss, own;
  } call, busy;
  for (int waited = 0; waited < 500; ++waited) {
    call = busy = Use{};
    std::ifstream in(usage);
    double user, system;
    int status, door;
    long rss_kb, pss_kb, private_kb;
    while (in >> user >> system >> status >> door >> rss_kb >> pss_kb >> private_kb) {
      Use& u = door ? call : busy;
      u.cpu.push_back(user + system);
      u.rss.push_back(rss_kb / 1024.0);
      u.pss.push_back(pss_kb / 1024.0);
      u.own.push_back(private_kb / 1024.0);
    }
    if (call.cpu.size() + busy.cpu.size() >= callers.size()) break;
    usleep(20000);
  }
  server.Stop();
  std::printf("\n");
  Summary("time to first byte", first_byte, "ms");
  Summary("time to the first data byte", first_show_byte, "ms");
  Summary("time to the show's first line", first_line, "ms");
  Summary("busy caller: connect to close", to_close_busy, "ms");
  Summary("CPU per call (both processes)", call.cpu, "ms");
  Summary("PSS per call (both processes)", call.pss, "MiB");
  Summary("private memory per call (both)", call.own, "MiB");
  Summary("RSS per call (both processes)", call.rss, "MiB");
  Summary("CPU per busy turn-away", busy.cpu, "ms");
  Summary("PSS per busy turn-away", busy.pss, "MiB");
  Summary("private memory per turn-away", busy.own, "MiB");
  Summary("RSS per busy turn-away", busy.rss, "MiB");
  // What the calls share (the programs' and libraries' pages) is counted
  // once however many there are; at most a call's resident pages less its
  // own.
  auto thousand = [](const Use& u) { return 1000 * Median(u.own) + (Median(u.rss) - Median(u.own)); };
  if (!call.own.empty())
    std::printf("1,000 calls at once               %8.0f MiB (1,000 x private + shared once)\n", thousand(call));
  if (!busy.own.empty())
    std::printf("1,000 turn-aways at once          %8.0f MiB\n", thousand(busy));
  std::filesystem::remove_all(dir);
  return ratio <= kGoal ? 0 : 3;
}
