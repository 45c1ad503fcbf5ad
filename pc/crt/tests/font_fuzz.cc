// Any font file (VPC_FONT8, VPC_FONT16): the loader never crashes or reads
// past the file, and a font it takes has 256 glyphs of a sane height.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pc/crt/font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The loader reads a path; a memory file gives it one without the disk.
  int fd = memfd_create("font", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  auto font = pc::LoadPcFont("/proc/self/fd/" + std::to_string(fd));
  close(fd);
  if (!font) return 0;
  if (font->height < 1 || font->height > 32) std::abort();
  if (font->rows.size() != 256u * font->height || font->has.size() != 256) std::abort();
  return 0;
}
