// Any VPC_COMn value: the parser never crashes, a refusal always says why,
// and what it accepts is a line that can be brought up as written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pc/line/line.h"

namespace {
void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s: '%s'\n", what, text.c_str());
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto settings = pc::ParseLineSettings(text, &error);
  if (!settings) {
    if (error.empty()) Fail("refused without a reason", text);
    return 0;
  }
  if (settings->wait_s < 0 || settings->wait_s > 86400) Fail("wait out of range", text);
  // Empty options are refused, whatever the rest.
  if (text.find(",,") != std::string::npos || text.ends_with(",")) Fail("an empty option accepted", text);
  switch (settings->transport) {
    case pc::Transport::kFd:
      if (settings->fd < 0) Fail("a negative descriptor", text);
      break;
    case pc::Transport::kTty:
      if (settings->device.empty()) Fail("a tty without a device", text);
      break;
    case pc::Transport::kTelnet:
    case pc::Transport::kTcp:
      if (settings->port == 0 || settings->host.empty()) Fail("a connection to nowhere", text);
      break;
    case pc::Transport::kTelnetListen:
    case pc::Transport::kTcpListen:
      if (settings->host.empty()) Fail("a listener without an address", text);
      break;
    default:
      break;
  }
  return 0;
}
