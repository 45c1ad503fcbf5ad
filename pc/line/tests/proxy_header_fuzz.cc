// Whatever a peer sends first: no crash, the header never takes more than
// its bound, and the result is the same however the bytes are cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pc/line/proxy_header.h"

namespace {

struct Outcome {
  pc::ProxyResult result;
  size_t taken = 0;
  int heard = 0;
};

Outcome Run(const uint8_t* data, size_t size, size_t step) {
  Outcome out;
  pc::ProxyHeaderParser parser([&](const pc::ProxyResult&) { ++out.heard; });
  for (size_t i = 0; i < size && !parser.Settled(); i += step)
    out.taken += parser.Feed(data + i, i + step <= size ? step : size - i);
  out.result = parser.Result();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Outcome whole = Run(data, size, size ? size : 1);
  Outcome bytewise = Run(data, size, 1);
  Outcome cut = Run(data, size, 7);
  for (const Outcome* other : {&bytewise, &cut}) {
    if (other->result.outcome != whole.result.outcome || other->result.address != whole.result.address ||
        other->result.port != whole.result.port || other->result.why != whole.result.why ||
        other->taken != whole.taken || other->heard != whole.heard)
      std::abort();
  }
  if (whole.taken > size || whole.taken > pc::ProxyHeaderParser::kV2HeaderSize + pc::ProxyHeaderParser::kV2MaxLength)
    std::abort();
  if (whole.heard != (whole.result.outcome == pc::ProxyOutcome::kPending ? 0 : 1)) std::abort();
  if (whole.result.outcome == pc::ProxyOutcome::kCaller && whole.result.address.empty()) std::abort();
  return 0;
}
