// Writes the BIOS's 8 x 16 font, as the screen dump loads it (console-data's
// default8x16 unless VPC_FONT16 names another), as the C++ source of
// web/rom_font.h's table. Usage: rom_font_gen OUTPUT.cc
#include <cstdio>

#include "pc/crt/font.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rom_font_gen OUTPUT.cc\n");
    return 2;
  }
  auto font = pc::LoadRomFont16();
  if (!font || font->height != 16) {
    std::fprintf(stderr, "rom_font_gen: no 8 x 16 font at %s\n", pc::Font16Path().c_str());
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "// Made by rom_font_gen from %s.\n#include \"web/rom_font.h\"\n\n", pc::Font16Path().c_str());
  std::fprintf(out, "const uint8_t web::kRomFont16[256 * 16] = {\n");
  for (int code = 0; code < 256; ++code) {
    std::fprintf(out, " ");
    for (int row = 0; row < 16; ++row) std::fprintf(out, " 0x%02x,", font->Glyph(static_cast<uint8_t>(code))[row]);
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "};\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
