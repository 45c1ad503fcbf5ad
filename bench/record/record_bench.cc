// What a recording costs: each intro recorded for a minute of PC time at
// instant speed (how long it takes), and for some seconds at real speed
// (the share of a core it takes, against the same run unrecorded), into
// .mkv and .mp4. The built programs run as child processes, headless; the
// figures count every thread of the child, the encoder's included.
//
//   record_bench [seconds]     real-speed runs last that long (default 10)
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Figures {
  double wall_s = 0, cpu_s = 0;
  long long bytes = 0;
};

Figures Run(const char* program, const std::string& speed, double esc_at, const std::string& record) {
  auto started = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    setenv("VPC_SCREEN", "none", 1);
    setenv("VPC_VIDEO", "none", 1);
    setenv("VPC_SPEED", speed.c_str(), 1);
    setenv("VPC_KEYS", (std::to_string(esc_at) + ":Esc").c_str(), 1);
    if (record.empty()) {
      unsetenv("VPC_RECORD");
    } else {
      setenv("VPC_RECORD", record.c_str(), 1);
    }
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  Figures f;
  f.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  f.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  struct stat st{};
  if (!record.empty() && stat(record.c_str(), &st) == 0) f.bytes = st.st_size;
  if (!record.empty()) unlink(record.c_str());
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  char dir_template[] = "/tmp/record-bench-XXXXXX";
  std::string dir = mkdtemp(dir_template);
  const std::pair<const char*, const char*> intros[] = {{"intro1", INTRO1_PATH}, {"intro2", INTRO2_PATH}};
  for (auto [name, program] : intros) {
    for (const char* kind : {"mkv", "mp4"}) {
      Figures f = Run(program, "instant", 60, dir + "/" + name + "." + kind);
      std::printf("%s, 60 s of PC time into .%s at instant speed: %6.2f s, %6.2f s of CPU, %6.1f MB\n", name, kind,
                  f.wall_s, f.cpu_s, f.bytes / 1e6);
      std::fflush(stdout);
    }
  }
  for (auto [name, program] : intros) {
    Figures bare = Run(program, "real", seconds, "");
    std::printf("%s, %.0f s at real speed, not recorded:   %6.1f %% of a core\n", name, seconds,
                100 * bare.cpu_s / bare.wall_s);
    for (const char* kind : {"mkv", "mp4"}) {
      Figures f = Run(program, "real", seconds, dir + "/" + name + "." + kind);
      std::printf("%s, %.0f s at real speed, into .%s:        %6.1f %% of a core\n", name, seconds, kind,
                  100 * f.cpu_s / f.wall_s);
      std::fflush(stdout);
    }
  }
  rmdir(dir.c_str());
  return 0;
}
