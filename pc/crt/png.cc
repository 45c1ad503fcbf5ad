#include "pc/crt/png.h"

#include <png.h>

#include <cstdio>

namespace pc {

bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
  if (width <= 0 || height <= 0 || rgb.size() != static_cast<std::size_t>(width) * height * 3) return false;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  bool ok = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), width * 3, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

bool WritePalettePng(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels,
                     std::span<const uint32_t> palette) {
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * height ||
      palette.empty() || palette.size() > 256)
    return false;
  for (uint8_t p : pixels)
    if (p >= palette.size()) return false;
  std::vector<uint8_t> colormap;
  for (uint32_t c : palette) {
    colormap.push_back(static_cast<uint8_t>(c >> 16));
    colormap.push_back(static_cast<uint8_t>(c >> 8));
    colormap.push_back(static_cast<uint8_t>(c));
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = static_cast<png_uint_32>(palette.size());
  // No row filters and a low zlib level: a screen of flat colours packs
  // small either way, and the default costs several milliseconds a dump.
  image.flags = PNG_IMAGE_FLAG_FAST;
  bool ok = png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), width, colormap.data()) != 0;
  png_image_free(&image);
  return ok;
}

}  // namespace pc
