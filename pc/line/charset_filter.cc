#include "pc/line/charset_filter.h"

#include <algorithm>

namespace pc {
namespace {

constexpr size_t kPiece = 16 * 1024;

}  // namespace

void CharsetFilter::Receive(const uint8_t* data, size_t n) {
  if (!utf8_.load(std::memory_order_relaxed)) {
    PassUp(data, n);
    return;
  }
  // The keys a probe held may come as more than one read's worth.
  uint8_t decoded[kPiece + Utf8Decoder::kMaxGrowth];
  for (size_t done = 0; done < n;) {
    size_t piece = std::min(n - done, kPiece);
    PassUp(decoded, decoder_.Decode(data + done, piece, decoded));
    done += piece;
  }
}

size_t CharsetFilter::Send(const uint8_t* data, size_t n, size_t& room) {
  if (!utf8_.load(std::memory_order_relaxed)) return PassDown(data, n, room);
  uint8_t encoded[4096];
  size_t taken = 0;
  while (taken < n && room > 0) {
    size_t written = 0;
    size_t took = Utf8Encoder::Encode(data + taken, n - taken, encoded, std::min(room, sizeof encoded), written);
    if (took == 0) break;
    PassDown(encoded, written, room);
    taken += took;
  }
  return taken;
}

size_t CharsetFilter::Widest() const {
  return utf8_.load(std::memory_order_relaxed) ? Utf8Encoder::kMaxSize : LineFilter::Widest();
}

size_t CharsetFilter::InputGrowth() const { return utf8_.load(std::memory_order_relaxed) ? Utf8Decoder::kMaxGrowth : 0; }

void CharsetFilter::KeepOnDiscard(std::string_view own, std::string_view queued, std::string& kept) const {
  // Behind bytes of the line's own, the program's first byte has not gone.
  if (!utf8_.load(std::memory_order_relaxed) || !own.empty()) return;
  size_t rest = 0;
  while (rest < queued.size() && rest < Utf8Encoder::kMaxSize - 1 && (static_cast<uint8_t>(queued[rest]) & 0xC0) == 0x80)
    ++rest;
  kept.append(queued.substr(0, rest));
}

}  // namespace pc
