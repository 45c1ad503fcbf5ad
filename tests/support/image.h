// Pictures in tests: a PNG read as 0xRRGGBB pixels, and a pixel-for-pixel
// comparison that says where the first difference is and how many there are.
// Tests that include this link libpng.
#pragma once

#include <png.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB, row after row
  uint32_t At(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};

// An empty image when the file cannot be read as a PNG.
inline Image ReadPng(const std::string& path) {
  Image image;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
  png.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(png));
  if (png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr)) {
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3)
      image.rgb.push_back(uint32_t{bytes[i]} << 16 | bytes[i + 1] << 8 | bytes[i + 2]);
  }
  png_image_free(&png);
  return image;
}

inline void ExpectSameImage(const Image& got, const Image& want) {
  ASSERT_GT(want.width, 0);
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  int differ = 0, first_x = -1, first_y = -1;
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x)
      if (got.At(x, y) != want.At(x, y) && differ++ == 0) first_x = x, first_y = y;
  EXPECT_EQ(differ, 0) << "first at " << first_x << "," << first_y;
}

}  // namespace e2e
