// Writes an RGB image as a PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

// `rgb` holds width * height pixels of three bytes, row after row.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace pc
