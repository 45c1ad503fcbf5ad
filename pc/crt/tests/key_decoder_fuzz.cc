#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pc/crt/key_decoder.h"

// Any bytes from a terminal: no crash, and splitting the input in two gives
// the same keys.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::basic_string<uint16_t> whole, split;
  pc::KeyDecoder a([&](pc::PcKey k) { whole.push_back(static_cast<uint16_t>(k.ascii << 8 | k.scan)); });
  a.Feed(bytes);
  a.Flush();
  pc::KeyDecoder b([&](pc::PcKey k) { split.push_back(static_cast<uint16_t>(k.ascii << 8 | k.scan)); });
  b.Feed(bytes.substr(0, size / 2));
  b.Feed(bytes.substr(size / 2));
  b.Flush();
  if (whole != split) __builtin_trap();
  return 0;
}
