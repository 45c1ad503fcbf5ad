// The show while one address floods it, measured: 40 connections from
// 127.0.0.1, held silent and made again the moment one is dropped, and
// callers from 127.0.0.2 one after another, under systemd-socket-activate
// and under a classic inetd's way (the connection on 0, 1 and 2). Prints,
// per way, the time from connecting to the show's prompt for each caller
// from the other address, and how many of the flood's connections were
// turned away meanwhile.
//
//   flood_bench [CALLERS [NODES]]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/guest/show_callers.h"

namespace {

using show_callers::Activation;
using show_callers::Caller;

double Ms(std::chrono::microseconds us) { return us.count() / 1000.0; }

}  // namespace

int main(int argc, char** argv) {
  int callers = argc > 1 ? std::atoi(argv[1]) : 10;
  int nodes = argc > 2 ? std::atoi(argv[2]) : 16;
  for (Activation activation : {Activation::kSocketActivate, Activation::kInetd}) {
    const char* how = activation == Activation::kInetd ? "stand-in inetd" : "systemd-socket-activate";
    std::string dir = std::filesystem::temp_directory_path() / ("flood_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir + "/tmp");
    show_callers::Server server;
    if (!server.Start({LOGONDOOR_RUN_PATH, "--guest", "--node", "auto", "--nodes", std::to_string(nodes), "--run-dir",
                       dir + "/run"},
                      {{"TMPDIR", dir + "/tmp"}, {"VPC_SCREEN", "none"}}, dir + "/server.txt", activation)) {
      std::fprintf(stderr, "flood_bench: the %s did not start\n", how);
      return 1;
    }
    // Callers from 127.0.0.2 one after another; the time from connecting
    // to the show's first byte and to its prompt.
    auto call_round = [&](const char* what, show_callers::Flood* flood, std::chrono::steady_clock::time_point since) {
      std::vector<double> first, prompt;
      int busy = 0;
      for (int i = 0; i < callers; ++i) {
        Caller caller(server.port(), "127.0.0.2");
        caller.WaitFor([](const Caller& c) { return c.SawPrompt() || c.Closed(); });
        if (caller.SawPrompt()) {
          first.push_back(Ms(caller.FirstShowByte()));
          prompt.push_back(Ms(caller.TimeTo(show_callers::kPrompt)));
        } else {
          ++busy;
        }
        caller.PressKeyAtPrompt();
        caller.WaitFor([](const Caller& c) { return c.Closed(); });
      }
      std::sort(first.begin(), first.end());
      std::sort(prompt.begin(), prompt.end());
      std::printf("  %s: %zu of %d callers from 127.0.0.2 saw the show, %d busy\n", what, prompt.size(), callers, busy);
      double flood_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
      if (flood)
        std::printf("    the flood meanwhile: %d of its connections turned away in %.1f s, %.0f a second\n",
                    flood->dropped(), flood_seconds, flood->dropped() / flood_seconds);
      if (!prompt.empty())
        std::printf("    first byte  min %7.1f  median %7.1f  max %7.1f ms\n"
                    "    prompt      min %7.1f  median %7.1f  max %7.1f ms\n",
                    first.front(), first[first.size() / 2], first.back(), prompt.front(), prompt[prompt.size() / 2],
                    prompt.back());
    };
    std::printf("%s, %d nodes\n", how, nodes);
    call_round("no flood", nullptr, std::chrono::steady_clock::now());
    {
      auto start = std::chrono::steady_clock::now();
      show_callers::Flood flood(server.port(), "127.0.0.1", 40);
      // The flood holds what it can before the first caller comes.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      call_round("40 connections from 127.0.0.1, each made again when dropped", &flood, start);
    }
    std::printf("\n");
    server.Stop();
    std::filesystem::remove_all(dir);
  }
  return 0;
}
