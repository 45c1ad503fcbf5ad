// The program's bytes, escaped by one telnet side and taken apart by
// another however the connection splits them, come out unchanged: whole in
// binary mode, and in NVT mode with only the LF or NUL after each CR gone
// (a client's line end and lone CR, as a modem would pass them).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>

#include "pc/line/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool binary = data[0] & 1;
  const size_t step = data[0] / 2 % 31 + 1;
  const std::string sent(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string wire, got;
  pc::TelnetFilter sender([](const uint8_t*, size_t) {},
                          [&](const uint8_t* d, size_t n) { wire.append(reinterpret_cast<const char*>(d), n); });
  pc::TelnetFilter receiver([&](const uint8_t* d, size_t n) { got.append(reinterpret_cast<const char*>(d), n); },
                            [](const uint8_t*, size_t) {});
  if (binary) {
    const uint8_t will_binary[] = {255, 251, 0};  // IAC WILL BINARY
    receiver.Receive(will_binary, sizeof will_binary);
  }
  sender.Send(reinterpret_cast<const uint8_t*>(sent.data()), sent.size());
  for (size_t at = 0; at < wire.size(); at += step) {
    receiver.Receive(reinterpret_cast<const uint8_t*>(wire.data() + at), std::min(step, wire.size() - at));
  }

  std::string expected;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (!binary && i > 0 && sent[i - 1] == '\r' && (sent[i] == '\n' || sent[i] == '\0')) continue;
    expected += sent[i];
  }
  if (got != expected) {
    std::fprintf(stderr, "round trip changed %zu bytes into %zu (binary %d)\n", sent.size(), got.size(), binary);
    std::abort();
  }
  return 0;
}
