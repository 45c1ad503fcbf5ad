// The intros' pace and cost: at real speed, frames a second and the share
// of a core they use, headless and (with a display) in a window; at instant
// speed, how long 10,000 frames of the second intro take to render.
//
//   intros_bench [seconds]     real-speed runs last that long (default 10)
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "intros/intro1/intro1.h"
#include "intros/intro2/intro2.h"
#include "pc/pc.h"
#include "pc/vga/vga.h"

namespace {

std::chrono::steady_clock::time_point started;
const char* label = "";

// The pace is counted from one second of PC time on, once the picture is
// built and the frames come one after the other.
constexpr int64_t kPaceFromUs = 1000000;
class PaceStart : public pc::WaitClient {
 public:
  void Serve(int64_t now) override {
    if (taken || now < kPaceFromUs) return;
    taken = true;
    frames = pc::VgaRetraceEndsSeen();
    at_us = now;
  }
  int64_t NextDeadline() const override { return taken ? INT64_MAX : kPaceFromUs; }
  bool taken = false;
  uint64_t frames = 0;
  int64_t at_us = 0;
};
PaceStart pace_start;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Figures() {
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  double pc_seconds = static_cast<double>(pc::PcMicros()) / 1e6;
  uint64_t frames = pc::VgaRetraceEndsSeen();
  double paced = static_cast<double>(frames - pace_start.frames) /
                 (static_cast<double>(pc::PcMicros() - pace_start.at_us) / 1e6);
  std::printf("%-34s %6llu frames in %8.3f s of PC time, %7.3f s of real time: %7.3f frames/s, %6.2f %% of a core\n",
              label, static_cast<unsigned long long>(frames), pc_seconds, wall, paced, 100.0 * CpuSeconds() / wall);
  std::fflush(stdout);
}

// One run in a child process, as the program would run on its own.
void Run(const char* what, int intro, const std::string& speed, const std::string& video, double esc_at) {
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    label = what;
    setenv("VPC_SCREEN", "none", 1);
    setenv("VPC_SPEED", speed.c_str(), 1);
    setenv("VPC_VIDEO", video.c_str(), 1);
    setenv("VPC_KEYS", (std::to_string(esc_at) + ":Esc").c_str(), 1);
    char name[] = "intro";
    char* argv[] = {name, nullptr};
    started = std::chrono::steady_clock::now();
    pc::PcStartup(1, argv);
    pc::AtPcEnd(Figures);
    pc::AddWaitClient(&pace_start);
    if (intro == 1) intro1::RunIntro();
    intro2::RunIntro();
  }
  int status = 0;
  waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  bool window = getenv("DISPLAY") || getenv("WAYLAND_DISPLAY");
  Run("intro1, real speed, headless", 1, "real", "none", seconds);
  Run("intro2, real speed, headless", 2, "real", "none", seconds);
  if (window) {
    Run("intro1, real speed, window", 1, "real", "sdl", seconds);
    Run("intro2, real speed, window", 2, "real", "sdl", seconds);
  } else {
    std::printf("window: no display (set DISPLAY, e.g. under Xvfb)\n");
  }
  // Esc just before the 10,001st retrace ends.
  Run("intro2, instant speed, headless", 2, "instant", "none", 10000.5 / 70.0863);
  return 0;
}
