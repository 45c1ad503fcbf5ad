// Whatever a serial driver reads: no crash, never more bytes out than in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pc/line/tty_marks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pc::TtyMarkParser parser;
  size_t step = size ? data[0] % 17 + 1 : 1;
  std::vector<uint8_t> out(step);
  bool marked[17];
  for (size_t i = size ? 1 : 0; i < size; i += step) {
    size_t n = i + step <= size ? step : size - i;
    if (parser.Feed(data + i, n, out.data(), marked) > n) std::abort();
  }
  return 0;
}
