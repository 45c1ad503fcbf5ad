// The CPU time of one screen dump (P.txt, P.attr and P.png, the font loaded
// as at the end of a program) of each ANSI screen in this tree, the median
// of several dumps.
//
//   dump_bench [RUNS]   (default 25)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pc/crt/dump.h"
#include "pc/crt/screen_view.h"
#include "pc/pc.h"
#include "terminal/local_terminal.h"

namespace {

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

void Show(const std::string& art) {
  pc::TextAttr = 7;
  pc::ClrScr();
  terminal::LocalTerminalStartup();
  for (std::size_t at = 0; at < art.size(); at += 255)
    terminal::WriteLocal(pc::Str255(std::string_view(art).substr(at, 255)));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
  setenv("VPC_SCREEN", "none", 1);
  setenv("VPC_SPEED", "instant", 1);
  unsetenv("VPC_SCREEN_DUMP");
  char* pc_argv[] = {argv[0], nullptr};
  pc::PcStartup(1, pc_argv);

  char dir[] = "/tmp/dump_bench.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string prefix = std::string(dir) + "/screen";
  std::printf("CPU milliseconds of one dump, median of %d\n", runs);
  for (const char* name : {"welcome.ans", "shades.ans", "moves.ans"}) {
    std::ifstream in(std::string(ART_DIR) + "/" + name, std::ios::binary);
    Show(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      const double start = CpuSeconds();
      pc::WriteScreenDump(prefix, pc::CurrentScreen());
      times.push_back(CpuSeconds() - start);
    }
    std::sort(times.begin(), times.end());
    std::printf("%-12s %6.2f ms\n", name, times[times.size() / 2] * 1000);
  }
  for (const char* ext : {".txt", ".attr", ".png"}) unlink((prefix + ext).c_str());
  rmdir(dir);
  pc::Halt(0);
}
