// The show on three machines behind HAProxy (tests/balancer/front.h), with
// 12 callers (or as many as asked) from addresses of their own, held at
// their prompts: prints each caller's times, each machine's calls and their
// memory (the proportional set size of each call's launcher and door,
// shared pages split among those who share them), and the balancer's.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/balancer/front.h"
#include "tests/guest/show_callers.h"
#include "tests/support/e2e.h"

namespace {

// A process's proportional set size in KiB, or 0.
long PssKib(int pid) {
  std::istringstream lines(e2e::ReadText("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("Pss:")) return std::atol(line.c_str() + 4);
  return 0;
}

struct Process {
  int pid, parent;
  std::string command;  // its arguments, joined by spaces
};

std::vector<Process> Processes() {
  std::vector<Process> all;
  DIR* proc = opendir("/proc");
  for (dirent* entry; proc && (entry = readdir(proc));) {
    int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::string status = e2e::ReadText("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("PPid:");
    std::string command = e2e::ReadText("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : command)
      if (c == '\0') c = ' ';
    if (at != std::string::npos) all.push_back({pid, std::atoi(status.c_str() + at + 5), command});
  }
  if (proc) closedir(proc);
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  int callers_count = argc > 1 ? std::atoi(argv[1]) : 3 * balancer::kNodes;
  balancer::Front front;
  if (!front.Start()) {
    std::fprintf(stderr, "balancer_bench: the machines or HAProxy did not start\n");
    return 1;
  }
  std::vector<std::unique_ptr<show_callers::Caller>> callers;
  for (int i = 0; i < callers_count; ++i) {
    callers.push_back(std::make_unique<show_callers::Caller>(front.balancer.port(), balancer::Source(2 + i)));
    callers.back()->WaitFor([](const show_callers::Caller& c) { return !c.Data().empty() || c.Closed(); });
  }
  std::printf("%d callers through HAProxy (leastconn, send-proxy-v2) to 3 machines of %d nodes, real speed\n\n"
              " caller        first show byte ms  prompt ms\n",
              callers_count, balancer::kNodes);
  for (size_t i = 0; i < callers.size(); ++i) {
    show_callers::Caller* caller = callers[i].get();
    caller->WaitFor([](const show_callers::Caller& c) { return c.SawPrompt() || c.Closed(); });
    std::printf(" %-12s  %18.1f  %9.1f%s\n", balancer::Source(2 + static_cast<int>(i)).c_str(), caller->FirstShowByte().count() / 1000.0,
                caller->TimeTo(show_callers::kPrompt).count() / 1000.0, caller->Busy() ? "  (busy)" : "");
  }
  std::vector<Process> all = Processes();
  std::printf("\n machine  calls  doors  PSS of the calls KiB  a call KiB\n");
  long total_kib = 0;
  int total_calls = 0;
  for (int m = 0; m < 3; ++m) {
    const std::string run_dir = front.machines[m].dir + "/run";
    std::map<int, long> calls;  // launcher pid: its PSS and its door's
    for (const Process& p : all)
      if (p.command.starts_with(LOGONDOOR_RUN_PATH " ") && p.command.find(run_dir + " ") != std::string::npos)
        calls[p.pid] = PssKib(p.pid);
    int doors = 0;
    for (const Process& p : all)
      if (calls.contains(p.parent)) calls[p.parent] += PssKib(p.pid), ++doors;
    long kib = 0;
    for (auto& [pid, pss] : calls) kib += pss;
    int count = static_cast<int>(calls.size());
    std::printf(" %7d  %5d  %5d  %20ld  %10.0f\n", m + 1, count, doors, kib, count ? double(kib) / count : 0.0);
    total_kib += kib;
    total_calls += count;
  }
  std::printf(" all      %5d         %20ld  %10.0f\n", total_calls, total_kib,
              total_calls ? double(total_kib) / total_calls : 0.0);
  std::printf("\n HAProxy PSS KiB: %ld\n", PssKib(front.balancer.pid()));
  return 0;
}
