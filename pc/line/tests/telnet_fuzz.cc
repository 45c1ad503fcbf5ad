// Whatever a caller sends: no crash, and never more bytes for the program
// than came in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pc/line/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t to_program = 0;
  pc::TelnetFilter filter([&](const uint8_t*, size_t n) { to_program += n; },
                          [](const uint8_t*, size_t) {});
  filter.Offer();
  // The first byte chooses where the input is cut, so splits are explored.
  size_t step = size ? data[0] % 17 + 1 : 1;
  for (size_t i = size ? 1 : 0; i < size; i += step) {
    size_t n = i + step <= size ? step : size - i;
    filter.Receive(data + i, n);
    if (to_program > i + n) std::abort();
  }
  return 0;
}
