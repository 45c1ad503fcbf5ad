#include "pc/line/tty_marks.h"

#include "pc/line/line.h"

namespace pc {

namespace {
constexpr uint8_t kMarkByte = 0377;
}  // namespace

size_t TtyMarkParser::Feed(const uint8_t* in, size_t n, uint8_t* out, bool* marked) {
  size_t written = 0;
  auto put = [&](uint8_t byte, bool is_marked) {
    out[written] = byte;
    marked[written] = is_marked;
    ++written;
  };
  for (size_t i = 0; i < n; ++i) {
    uint8_t byte = in[i];
    switch (state_) {
      case State::kData:
        if (byte == kMarkByte) {
          state_ = State::kMark;
        } else {
          put(byte, false);
        }
        break;
      case State::kMark:
        if (byte == 0) {
          state_ = State::kMarkZero;
        } else {
          // 377 377 is a received 377. The driver puts 377 before nothing
          // else; such a 377 is dropped and what follows is data, so that
          // no byte read ever gives more than one out.
          put(byte, false);
          state_ = State::kData;
        }
        break;
      case State::kMarkZero:
        put(byte, true);
        state_ = State::kData;
        break;
    }
  }
  return written;
}

uint8_t MarkedByteStatus(uint8_t byte, TtyErrorCounts& counts) {
  if (byte == 0 && counts.breaks > 0) {
    --counts.breaks;
    return kLineBreak;
  }
  if (counts.parity > 0) {
    --counts.parity;
    return kLineParityError;
  }
  if (counts.framing > 0) {
    --counts.framing;
    return kLineFramingError;
  }
  return byte == 0 ? kLineBreak : kLineFramingError;
}

}  // namespace pc
