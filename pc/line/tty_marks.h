// A serial device's errors as its driver marks them in what it reads (the
// terminal's PARMRK): 377 0 X is byte X received with an error (377 0 0 also
// a break), 377 377 a received 377. Which error a mark stands for comes from
// the driver's error counts, read when marks arrive.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

class TtyMarkParser {
 public:
  // Takes `n` bytes as read, split anywhere; writes the received bytes to
  // `out` (at most `n`) and, for each, whether it came marked. Returns how
  // many it wrote.
  size_t Feed(const uint8_t* in, size_t n, uint8_t* out, bool* marked);

 private:
  enum class State { kData, kMark, kMarkZero };
  State state_ = State::kData;
};

// The errors a driver counted since it was last asked.
struct TtyErrorCounts {
  int breaks = 0, parity = 0, framing = 0;
};

// What a marked byte stands for, in the UART's LSR layout (kLine* bits),
// taking one of the counted errors that fits it. With none counted (a
// driver that keeps no counts) a marked NUL is a break, another byte a
// framing error.
uint8_t MarkedByteStatus(uint8_t byte, TtyErrorCounts& counts);

}  // namespace pc
