#include "pc/display/scaler.h"

#include <algorithm>
#include <cstring>

namespace pc {
namespace {

constexpr uint32_t kWholeWeight = 256;
constexpr int kScanLines = 400;
// Room that a window's frame and a desktop's panels take from the usable
// height before two rows a line fit.
constexpr int kDecorationRows = 64;

}  // namespace

PictureArea PictureIn(int window_width, int window_height) {
  int height = std::min(window_height, (window_width * 3 + 2) / 4);
  int width = std::min(window_width, (height * 4 + 1) / 3);
  return {(window_width - width) / 2, (window_height - height) / 2, width, height};
}

WindowSize FirstWindowSize(int usable_height) {
  int rows_a_line = usable_height >= 2 * kScanLines + kDecorationRows ? 2 : 1;
  int height = rows_a_line * kScanLines;
  return {(height * 4 + 1) / 3, height};
}

uint32_t MixPixels(uint32_t first, uint32_t second, uint32_t weight) {
  // Channels 0 and 2, then 1 and 3, each in 16 bits of room.
  uint32_t keep = kWholeWeight - weight;
  uint32_t even = ((first & 0x00FF00FF) * keep + (second & 0x00FF00FF) * weight) >> 8 & 0x00FF00FF;
  uint32_t odd = ((first >> 8 & 0x00FF00FF) * keep + (second >> 8 & 0x00FF00FF) * weight) & 0xFF00FF00;
  return even | odd;
}

void FrameScaler::BuildAxis(std::vector<Tap>& taps, int source, int dest) {
  taps.resize(static_cast<std::size_t>(dest));
  for (int d = 0; d < dest; ++d) {
    if (dest < source) {
      // Smaller than the frame: the pixel at the window pixel's centre.
      taps[d] = {static_cast<int>((2 * d + 1) * int64_t{source} / (2 * dest)), 0};
      continue;
    }
    // Window pixel d covers [d * source, (d + 1) * source) in units of
    // 1 / dest frame pixels: within one frame pixel, or across one edge.
    int64_t from = int64_t{d} * source, to = from + source;
    int first = static_cast<int>(from / dest);
    int64_t edge = int64_t{first + 1} * dest;
    uint32_t weight = 0;
    if (edge < to) {
      weight = static_cast<uint32_t>(((to - edge) * kWholeWeight + source / 2) / source);
      weight = std::clamp<uint32_t>(weight, 1, kWholeWeight - 1);
    }
    taps[d] = {first, weight};
  }
}

bool FrameScaler::Resize(int frame_width, int frame_height, int area_width, int area_height) {
  if (frame_width == frame_width_ && frame_height == frame_height_ &&
      static_cast<int>(columns_.size()) == area_width && static_cast<int>(rows_.size()) == area_height)
    return false;
  frame_width_ = frame_width;
  frame_height_ = frame_height;
  BuildAxis(columns_, frame_width, area_width);
  BuildAxis(rows_, frame_height, area_height);
  upper_.resize(static_cast<std::size_t>(area_width));
  lower_.resize(static_cast<std::size_t>(area_width));
  return true;
}

FrameScaler::Span FrameScaler::Reach(const std::vector<Tap>& taps, int first, int end) {
  auto reaches = [&](const Tap& t) { return t.first < end && t.first + (t.next_weight ? 1 : 0) >= first; };
  int n = static_cast<int>(taps.size());
  // The taps run in order, so the window pixels reached are one run.
  auto start = std::lower_bound(taps.begin(), taps.end(), first,
                                [](const Tap& t, int f) { return t.first + (t.next_weight ? 1 : 0) < f; });
  int a = static_cast<int>(start - taps.begin()), b = a;
  while (b < n && reaches(taps[b])) ++b;
  return {a, b};
}

void FrameScaler::ScaleRow(const uint8_t* in, const uint32_t (&mapped)[256], uint32_t* out, Span columns) const {
  for (int dx = columns.first; dx < columns.end; ++dx) {
    const Tap& t = columns_[dx];
    uint32_t pixel = mapped[in[t.first]];
    if (t.next_weight) {
      uint32_t next = mapped[in[t.first + 1]];
      pixel = mix_ ? MixPixels(pixel, next, t.next_weight) : t.next_weight >= kWholeWeight / 2 ? next : pixel;
    }
    out[dx] = pixel;
  }
}

void FrameScaler::Draw(const VgaFrame& frame, const uint32_t (&mapped)[256], uint8_t* out, int pitch, Span rows,
                       Span columns) {
  if (frame.width != frame_width_ || frame.height != frame_height_ || columns.first >= columns.end) return;
  auto row = [&](int dy) { return reinterpret_cast<uint32_t*>(out + static_cast<std::ptrdiff_t>(dy) * pitch); };
  auto frame_row = [&](int y) { return &frame.pixels[static_cast<std::size_t>(y) * frame.width]; };
  const std::size_t bytes = static_cast<std::size_t>(columns.end - columns.first) * sizeof(uint32_t);
  for (int dy = rows.first; dy < rows.end; ++dy) {
    const Tap& t = rows_[dy];
    // A row like the one above (a line drawn on several rows) is a copy.
    if (dy > rows.first && rows_[dy - 1].first == t.first && rows_[dy - 1].next_weight == t.next_weight) {
      std::memcpy(row(dy) + columns.first, row(dy - 1) + columns.first, bytes);
      continue;
    }
    if (!t.next_weight || !mix_) {
      int y = t.next_weight >= kWholeWeight / 2 ? t.first + 1 : t.first;
      ScaleRow(frame_row(y), mapped, row(dy), columns);
      continue;
    }
    ScaleRow(frame_row(t.first), mapped, upper_.data(), columns);
    ScaleRow(frame_row(t.first + 1), mapped, lower_.data(), columns);
    uint32_t* line = row(dy);
    for (int dx = columns.first; dx < columns.end; ++dx) line[dx] = MixPixels(upper_[dx], lower_[dx], t.next_weight);
  }
}

}  // namespace pc
