#include "pc/crt/dump.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string_view>

#include <cstdio>
#include <vector>

#include "pc/crt/cp437.h"
#include "pc/crt/font.h"
#include "pc/crt/png.h"

namespace pc {
namespace {

bool WriteText(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok;
}

void Complain(const std::string& path) {
  std::fprintf(stderr, "VPC_SCREEN_DUMP: could not write %s\n", path.c_str());
}

}  // namespace

bool DumpPrefixUsable(const std::string& prefix) {
  if (prefix.empty() || prefix.back() == '/') return false;
  std::size_t slash = prefix.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : prefix.substr(0, slash);
  std::string name = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  // The longest of the three names must fit, in the directory and whole.
  const std::size_t longest = std::string_view(".attr").size();
  if (name.size() + longest > NAME_MAX || prefix.size() + longest >= PATH_MAX) return false;
  struct stat st{};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(dir.c_str(), W_OK) == 0;
}

std::string ScreenText(const ScreenView& view) {
  std::string text;
  for (int y = 0; y < view.rows; ++y) {
    for (int x = 0; x < view.cols; ++x) AppendCp437AsUtf8(text, view.At(x, y).ch);
    text += '\n';
  }
  return text;
}

std::string ScreenAttrs(const ScreenView& view) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int y = 0; y < view.rows; ++y) {
    for (int x = 0; x < view.cols; ++x) {
      uint8_t attr = view.At(x, y).attr;
      text += kHex[attr >> 4];
      text += kHex[attr & 0x0F];
    }
    text += '\n';
  }
  return text;
}

void DrawScreen(const ScreenView& view, const PcFont& font, ScreenPicture& picture) {
  const int h = font.height;
  picture.width = view.cols * 8;
  picture.height = view.rows * h;
  picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
  for (int y = 0; y < view.rows; ++y) {
    for (int x = 0; x < view.cols; ++x) {
      const ScreenCell& cell = view.At(x, y);
      // Blinking text is drawn in its "on" phase.
      const uint8_t fg = AttrForeground(cell.attr);
      const uint8_t bg = AttrBackground(cell.attr);
      const uint8_t* glyph = font.Glyph(cell.ch);
      for (int row = 0; row < h; ++row) {
        uint8_t* px = &picture.pixels[static_cast<std::size_t>(y * h + row) * picture.width + x * 8];
        for (int bit = 0; bit < 8; ++bit) px[bit] = glyph[row] & (0x80 >> bit) ? fg : bg;
      }
    }
  }
}

bool WriteScreenPng(const std::string& path, const ScreenView& view) {
  auto font = LoadRomFont16();
  if (!font) {
    std::fprintf(stderr, "VPC_FONT16: no 8 x 16 font at %s\n", Font16Path().c_str());
    return false;
  }
  ScreenPicture picture;
  DrawScreen(view, *font, picture);
  return WritePalettePng(path, picture.width, picture.height, picture.pixels, kVgaPalette);
}

void WriteScreenDump(const std::string& prefix, const ScreenView& view) {
  if (!WriteText(prefix + ".txt", ScreenText(view))) Complain(prefix + ".txt");
  if (!WriteText(prefix + ".attr", ScreenAttrs(view))) Complain(prefix + ".attr");
  if (!WriteScreenPng(prefix + ".png", view)) Complain(prefix + ".png");
}

}  // namespace pc
