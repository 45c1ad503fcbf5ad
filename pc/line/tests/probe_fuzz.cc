// Whatever a caller sends while the probe waits for its answers: no crash,
// every byte that is not a report reaches the program in order, and the
// result is the same however the input is cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pc/line/probe.h"

namespace {

struct Outcome {
  std::string keys;
  pc::ProbeResult result;
};

Outcome Run(const uint8_t* data, size_t size, size_t step) {
  pc::CharsetProbe probe;
  probe.Start(0);
  Outcome out;
  for (size_t i = 0; i < size; i += step)
    probe.Receive(data + i, i + step <= size ? step : size - i, out.keys, 1);
  // The watch ends: what was held goes on as keys.
  probe.Tick(pc::CharsetProbe::kAnswerWaitMs + pc::CharsetProbe::kLateAnswerMs, out.keys);
  out.result = probe.Result();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses where the input is cut.
  size_t step = data[0] % 7 + 1;
  ++data;
  --size;
  Outcome whole = Run(data, size, size ? size : 1);
  Outcome pieces = Run(data, size, step);
  if (whole.keys != pieces.keys || whole.result != pieces.result) std::abort();
  if (whole.keys.size() > size || whole.result == pc::ProbeResult::kPending) std::abort();
  // Only reports are taken out: what is left is the input less whole
  // ESC [ ... R runs.
  size_t k = 0;
  for (size_t i = 0; i < size && k < whole.keys.size(); ++i)
    if (static_cast<uint8_t>(whole.keys[k]) == data[i]) ++k;
  if (k != whole.keys.size()) std::abort();
  // pc::CharsetProbe::Wipe is made of numbers the caller sent: it must
  // stay a short sequence whatever they were.
  pc::CharsetProbe probe;
  probe.Start(0);
  std::string keys;
  probe.Receive(data, size, keys, 1);
  probe.Tick(pc::CharsetProbe::kAnswerWaitMs, keys);
  if (probe.Wipe().size() > 64) std::abort();
  return 0;
}
