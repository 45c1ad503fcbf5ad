// Usage: dos_share_holder DOS-NAME OPEN-MODE
// Prints the DOS result of the open on one line, then holds the file open
// until its standard input reaches end of file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "pc/dos/dos.h"

int main(int argc, char** argv) {
  if (argc != 3) return 1;
  pc::DosStartup(argc, argv);
  auto opened = pc::DosOpen(argv[1], static_cast<uint8_t>(std::strtoul(argv[2], nullptr, 0)));
  std::printf("%u\n", opened.error);
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  if (opened.ok()) pc::DosClose(opened.value);
  return 0;
}
