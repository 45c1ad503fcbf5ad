// Whatever a UTF-8 caller sends: no crash, never more bytes for the program
// than came in, and the same bytes however the input is cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pc/line/charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses where the input is cut.
  size_t step = data[0] % 7 + 1;
  ++data;
  --size;
  std::vector<uint8_t> whole(size + pc::Utf8Decoder::kMaxGrowth);
  pc::Utf8Decoder one_go;
  whole.resize(one_go.Decode(data, size, whole.data()));
  std::vector<uint8_t> pieces;
  pc::Utf8Decoder split;
  for (size_t i = 0; i < size; i += step) {
    size_t n = i + step <= size ? step : size - i;
    uint8_t out[8 + pc::Utf8Decoder::kMaxGrowth];
    size_t got = split.Decode(data + i, n, out);
    if (got > n + pc::Utf8Decoder::kMaxGrowth) std::abort();
    pieces.insert(pieces.end(), out, out + got);
  }
  if (whole.size() > size || pieces != whole) std::abort();
  return 0;
}
