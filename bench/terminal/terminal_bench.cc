// Throughput of the local ANSI emulator on about 8 MiB of generated BBS art
// (CP437 blocks and boxes, frequent colour changes, cursor positioning,
// clears, CR LF), fed in 255-byte pieces onto the console with no renderer;
// and of libvterm on an 80 x 25 screen on the same bytes.
//
//   terminal_bench [MiB]
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pc/pc.h"
#include "terminal/local_terminal.h"

namespace {

// A small fixed generator, so every run measures the same bytes.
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

std::string MakeArt(std::size_t size) {
  static const uint8_t kGlyphs[] = {176, 177, 178, 219, 220, 223, 219, 219, 196, 205,
                                    179, 186, 201, 187, 200, 188, 254, 250, ' ', ' '};
  static const char* const kWords[] = {"Welcome", "node", "LOGON", "sysop", "files", "msg"};
  Random rng;
  std::string art;
  art.reserve(size + 4096);
  while (art.size() < size) {
    art += rng.Below(4) == 0 ? "\033[2J" : "\033[H";
    for (int row = 1; row <= 24; ++row) {
      if (rng.Below(6) == 0) {
        art += "\033[" + std::to_string(row) + ";" + std::to_string(1 + rng.Below(10)) + "H";
      }
      int column = 0;
      while (column < 76) {
        switch (rng.Below(5)) {
          case 0:
            art += "\033[" + std::to_string(rng.Below(2)) + ";3" + std::to_string(rng.Below(8)) +
                   ";4" + std::to_string(rng.Below(8)) + "m";
            break;
          case 1:
            art += "\033[3" + std::to_string(rng.Below(8)) + "m";
            break;
          case 2:
            if (rng.Below(4) == 0) {
              int skip = 1 + rng.Below(4);
              art += "\033[" + std::to_string(skip) + "C";
              column += skip;
            }
            break;
          default:
            break;
        }
        if (rng.Below(8) == 0) {
          std::string word = kWords[rng.Below(6)];
          art += word;
          column += word.size();
        } else {
          int run = 2 + rng.Below(9);
          uint8_t glyph = kGlyphs[rng.Below(sizeof kGlyphs)];
          art.append(run, static_cast<char>(glyph));
          column += run;
        }
      }
      if (rng.Below(10) == 0) art += "\033[K";
      art += "\033[0m\r\n";
    }
  }
  return art;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double OursSeconds(const std::string& art) {
  pc::TextAttr = 7;
  pc::ClrScr();
  terminal::LocalTerminalStartup();
  auto start = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < art.size(); at += 255) {
    terminal::WriteLocal(pc::Str255(std::string_view(art).substr(at, 255)));
  }
  return Seconds(start);
}

double VtermSeconds(const std::string& art) {
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 0);  // one byte a character, as on the PC
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  auto start = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < art.size(); at += 255) {
    vterm_input_write(vt, art.data() + at, std::min<std::size_t>(255, art.size() - at));
  }
  double seconds = Seconds(start);
  vterm_free(vt);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  double mib = argc > 1 ? std::atof(argv[1]) : 8.0;
  setenv("VPC_SCREEN", "none", 1);
  setenv("VPC_SPEED", "instant", 1);
  unsetenv("VPC_SCREEN_DUMP");
  char* pc_argv[] = {argv[0], nullptr};
  pc::PcStartup(1, pc_argv);

  const std::string art = MakeArt(static_cast<std::size_t>(mib * 1024 * 1024));
  const double mb = art.size() / 1e6;
  double ours = 1e9, theirs = 1e9;
  for (int round = 0; round < 5; ++round) {
    ours = std::min(ours, OursSeconds(art));
    theirs = std::min(theirs, VtermSeconds(art));
  }
  std::printf("input      %.2f MB of BBS art in 255-byte pieces\n", mb);
  std::printf("WriteLocal %8.1f MB/s\n", mb / ours);
  std::printf("libvterm   %8.1f MB/s\n", mb / theirs);
  std::printf("ratio      %8.2f (ours / libvterm)\n", theirs / ours);
  pc::Halt(0);
}
