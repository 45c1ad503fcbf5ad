// hold_file NAME MS: another program on the machine that holds a DOS file
// open with deny-all sharing for MS milliseconds, as a BBS's maintenance
// run might while a door is ending.
#include <cstdio>
#include <cstdlib>

#include "pc/pc.h"

int main(int argc, char** argv) {
  pc::PcStartup(argc, argv);
  if (argc != 3) pc::Halt(2);
  auto opened = pc::DosOpen(argv[1], pc::kAccessReadWrite | pc::kShareDenyAll);
  if (!opened.ok()) {
    std::fprintf(stderr, "hold_file: DOS error %u\n", opened.error);
    pc::Halt(1);
  }
  std::fprintf(stderr, "held\n");
  pc::WaitMs(static_cast<uint32_t>(std::atoi(argv[2])));
  pc::DosClose(opened.value);
  pc::Halt(0);
}
