// The local ANSI emulator against libvterm (with its screen layer, 80 x 25)
// on three streams of the same size: real art (the ANSI screens in this
// tree, one after another, over and over), colour-heavy art (a full
// ESC[0;1;3x;4ym before every two glyphs) and cursor-heavy art (a move
// before every few glyphs). Both are fed in 255-byte pieces, as ansiview
// feeds its emulator.
//
// Each figure is the CPU time (user + system) of a whole process that reads
// the stream from a file and feeds it, the median of several runs; the
// ratio is libvterm's time over ours.
//
//   terminal_bench [MiB] [RUNS]     (default 8 and 9)
//   terminal_bench --feed ours|vterm FILE    (one run, used by the above)
//   terminal_bench --write art|colour|cursor FILE [MiB]   (a stream, for a profiler)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "terminal/local_terminal.h"

namespace {

constexpr std::size_t kPiece = 255;

std::string ReadFile(const char* path) {
  std::string bytes;
  if (std::FILE* file = std::fopen(path, "rb")) {
    struct stat st {};
    if (fstat(fileno(file), &st) == 0) bytes.resize(static_cast<std::size_t>(st.st_size));
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
  }
  return bytes;
}

// ---- The streams -----------------------------------------------------------

struct Random {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 11);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
};

const char* const kArtFiles[] = {ART_DIR "/welcome.ans", ART_DIR "/shades.ans", ART_DIR "/moves.ans",
                                 EXAMPLE_ART};

std::string RealArt(std::size_t size) {
  std::vector<std::string> files;
  for (const char* path : kArtFiles) {
    std::string bytes = ReadFile(path);
    if (bytes.empty()) {
      std::fprintf(stderr, "terminal_bench: cannot read %s\n", path);
      std::exit(1);
    }
    files.push_back(bytes.substr(0, bytes.find('\x1a')));  // not the SAUCE record
  }
  std::string art;
  for (std::size_t i = 0; art.size() < size; ++i) art += files[i % files.size()];
  art.resize(size);
  return art;
}

const uint8_t kGlyphs[] = {176, 177, 178, 219, 220, 223, 196, 205, 179, 186, 'A', 'z', ' '};

std::string ColourHeavy(std::size_t size) {
  Random rng;
  std::string art;
  while (art.size() < size) {
    for (int row = 0; row < 24; ++row) {
      for (int column = 0; column < 80; column += 2) {
        art += "\033[0;1;3" + std::to_string(rng.Below(8)) + ";4" + std::to_string(rng.Below(8)) + "m";
        art += static_cast<char>(kGlyphs[rng.Below(sizeof kGlyphs)]);
        art += static_cast<char>(kGlyphs[rng.Below(sizeof kGlyphs)]);
      }
    }
  }
  art.resize(size);
  return art;
}

std::string CursorHeavy(std::size_t size) {
  Random rng;
  std::string art;
  while (art.size() < size) {
    switch (rng.Below(6)) {
      case 0:
        art += "\033[" + std::to_string(1 + rng.Below(25)) + ";" + std::to_string(1 + rng.Below(80)) + "H";
        break;
      case 1: art += "\033[" + std::to_string(1 + rng.Below(4)) + "A"; break;
      case 2: art += "\033[" + std::to_string(1 + rng.Below(4)) + "B"; break;
      case 3: art += "\033[" + std::to_string(1 + rng.Below(8)) + "C"; break;
      case 4: art += "\033[" + std::to_string(1 + rng.Below(8)) + "D"; break;
      default: art += rng.Below(2) ? "\033[s" : "\033[u"; break;
    }
    for (uint32_t n = 1 + rng.Below(3); n > 0; --n) art += static_cast<char>(kGlyphs[rng.Below(sizeof kGlyphs)]);
  }
  art.resize(size);
  return art;
}

// ---- One run ---------------------------------------------------------------

int FeedOurs(const std::string& art, char* program) {
  setenv("VPC_SCREEN", "none", 1);
  setenv("VPC_SPEED", "instant", 1);
  unsetenv("VPC_SCREEN_DUMP");
  char* pc_argv[] = {program, nullptr};
  pc::PcStartup(1, pc_argv);
  terminal::LocalTerminalStartup();
  for (std::size_t at = 0; at < art.size(); at += kPiece) {
    terminal::WriteLocal(pc::Str255(std::string_view(art).substr(at, kPiece)));
  }
  pc::Halt(0);
}

int FeedVterm(const std::string& art) {
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 0);  // one byte a character, as on the PC
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  for (std::size_t at = 0; at < art.size(); at += kPiece) {
    vterm_input_write(vt, art.data() + at, std::min(kPiece, art.size() - at));
  }
  vterm_free(vt);
  return 0;
}

// ---- The driver ------------------------------------------------------------

double ChildSeconds(char* self, const char* which, const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    execl(self, self, "--feed", which, path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "terminal_bench: the %s run failed\n", which);
    std::exit(1);
  }
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--feed") == 0) {
    const std::string art = ReadFile(argv[3]);
    return std::strcmp(argv[2], "ours") == 0 ? FeedOurs(art, argv[0]) : FeedVterm(art);
  }
  struct Stream {
    const char* name;
    std::string (*make)(std::size_t);
    double goal;
  };
  const Stream streams[] = {{"art", RealArt, 5.0}, {"colour", ColourHeavy, 3.0}, {"cursor", CursorHeavy, 3.0}};
  if (argc >= 4 && std::strcmp(argv[1], "--write") == 0) {
    const double mib = argc > 4 ? std::atof(argv[4]) : 8.0;
    for (const Stream& stream : streams) {
      if (std::strcmp(argv[2], stream.name) != 0) continue;
      std::ofstream out(argv[3], std::ios::binary);
      out << stream.make(static_cast<std::size_t>(mib * 1024 * 1024));
      return out ? 0 : 1;
    }
    return 2;
  }
  const double mib = argc > 1 ? std::atof(argv[1]) : 8.0;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  const auto size = static_cast<std::size_t>(mib * 1024 * 1024);

  char dir[] = "/tmp/terminal_bench.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::printf("%.1f MiB a stream in %zu-byte pieces; CPU seconds of a whole process, median of %d\n", mib, kPiece,
              runs);
  std::printf("%-8s %10s %10s %8s %6s\n", "stream", "ours", "libvterm", "ratio", "goal");
  bool all_met = true;
  for (const Stream& stream : streams) {
    const std::string path = std::string(dir) + "/" + stream.name;
    {
      std::ofstream out(path, std::ios::binary);
      out << stream.make(size);
    }
    std::vector<double> ours, theirs;
    for (int i = 0; i < runs; ++i) {
      ours.push_back(ChildSeconds(argv[0], "ours", path));
      theirs.push_back(ChildSeconds(argv[0], "vterm", path));
    }
    const double a = Median(ours), b = Median(theirs);
    const double ratio = b / a;
    const bool met = ratio >= stream.goal;
    all_met = all_met && met;
    std::printf("%-8s %10.3f %10.3f %8.2f %5.1fx %s\n", stream.name, a, b, ratio, stream.goal,
                met ? "met" : "NOT met");
    unlink(path.c_str());
  }
  rmdir(dir);
  return all_met ? 0 : 3;
}
