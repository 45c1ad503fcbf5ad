#include "pc/display/term_video.h"

#include <algorithm>
#include <cstdio>

namespace pc {
namespace {

constexpr char kUpperHalfBlock[] = "\xE2\x96\x80";
constexpr char kClear[] = "\x1b[0m\x1b[?25l\x1b[H\x1b[2J";

void AppendNumber(std::string& out, unsigned n) {
  char digits[12];
  int len = std::snprintf(digits, sizeof digits, "%u", n);
  out.append(digits, static_cast<std::size_t>(len));
}

void AppendColour(std::string& out, const char* which, uint32_t rgb) {
  out += which;
  AppendNumber(out, rgb >> 16 & 0xFF);
  out += ';';
  AppendNumber(out, rgb >> 8 & 0xFF);
  out += ';';
  AppendNumber(out, rgb & 0xFF);
}

// The mean colour of the source pixels that one target pixel covers, so
// that thin lines and dots survive the shrinking.
uint32_t Sample(const VgaFrame& frame, int tx, int ty, int tw, int th) {
  int x0 = tx * frame.width / tw, x1 = std::max(x0 + 1, (tx + 1) * frame.width / tw);
  int y0 = ty * frame.height / th, y1 = std::max(y0 + 1, (ty + 1) * frame.height / th);
  uint32_t r = 0, g = 0, b = 0, n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      uint32_t c = frame.Rgb(x, y);
      r += c >> 16 & 0xFF;
      g += c >> 8 & 0xFF;
      b += c & 0xFF;
      ++n;
    }
  }
  return (r + n / 2) / n << 16 | (g + n / 2) / n << 8 | (b + n / 2) / n;
}

}  // namespace

std::string TermVideo::Render(const VgaFrame& frame, int cols, int rows) {
  std::string out;
  bool resized = cols != cols_ || rows != rows_;
  if (resized || shadow_.empty()) {
    out += kClear;
    shadow_.assign(static_cast<std::size_t>(std::max(cols, 0) * std::max(rows, 0)), Cell{~0u, ~0u});
    cols_ = cols;
    rows_ = rows;
    too_small_ = false;
  }
  if (cols < kTermVideoMinCols || rows < kTermVideoMinRows || frame.width == 0 || frame.height == 0) {
    if (!too_small_) {
      char line[160];
      std::snprintf(line, sizeof line, "The terminal is too small for graphics (%d x %d): it takes %d x %d.", cols,
                    rows, kTermVideoMinCols, kTermVideoMinRows);
      out += line;
      too_small_ = true;
    }
    return out;
  }
  // Two pixels a cell, and cells about twice as tall as wide: pixels are
  // square, and the 4:3 picture is as wide as fits.
  int tw = std::min(cols, rows * 2 * 4 / 3);
  int th = tw * 3 / 4;
  int cell_rows = (th + 1) / 2;
  int left = (cols - tw) / 2, top = (rows - cell_rows) / 2;
  int at_x = -1, at_y = -1;
  uint32_t fg = ~0u, bg = ~0u;
  for (int cy = 0; cy < cell_rows; ++cy) {
    for (int cx = 0; cx < tw; ++cx) {
      Cell cell{Sample(frame, cx, 2 * cy, tw, th), 2 * cy + 1 < th ? Sample(frame, cx, 2 * cy + 1, tw, th) : 0};
      Cell& shown = shadow_[static_cast<std::size_t>((top + cy) * cols + left + cx)];
      if (shown == cell) continue;
      shown = cell;
      if (at_x != cx || at_y != cy) {
        out += "\x1b[";
        AppendNumber(out, static_cast<unsigned>(top + cy + 1));
        out += ';';
        AppendNumber(out, static_cast<unsigned>(left + cx + 1));
        out += 'H';
      }
      if (cell.top != fg || cell.bottom != bg) {
        AppendColour(out, "\x1b[38;2;", cell.top);
        AppendColour(out, ";48;2;", cell.bottom);
        out += 'm';
        fg = cell.top;
        bg = cell.bottom;
      }
      out += kUpperHalfBlock;
      at_x = cx + 1 < tw ? cx + 1 : -1;
      at_y = cy;
    }
  }
  return out;
}

}  // namespace pc
