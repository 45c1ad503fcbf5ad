// Writes an image as a PNG file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pc {

// `rgb` holds width * height pixels of three bytes, row after row.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);

// An indexed PNG, written for speed: `pixels` holds width * height numbers
// into `palette` (0xRRGGBB, at most 256 entries), row after row. Sixteen
// colours or fewer take four bits a pixel.
bool WritePalettePng(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels,
                     std::span<const uint32_t> palette);

}  // namespace pc
