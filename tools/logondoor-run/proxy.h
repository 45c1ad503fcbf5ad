// A guest call behind a TCP balancer (--proxy): the connection's far end is
// the balancer, and the caller is whom the PROXY header at the connection's
// start names. The header is only looked at here, never taken: the door's
// line (with the option proxy) reads it again, and names the caller in its
// trace.
#pragma once

#include <optional>
#include <string>

#include "pc/line/proxy_header.h"
#include "tools/logondoor-run/caller_address.h"

namespace launcher {

// How long the whole header may take: a balancer writes it as it connects.
inline constexpr int kProxyHeaderWaitMs = 1000;

struct ProxyHeaderRead {
  pc::ProxyOutcome outcome = pc::ProxyOutcome::kRejected;
  std::optional<CallerAddress> caller;  // kCaller
  std::string why;                      // kRejected: what was wrong
};

// Waits at most `wait_ms` for the header on the socket `fd`, leaving every
// byte of the connection where it is.
ProxyHeaderRead PeekProxyHeader(int fd, int wait_ms);

}  // namespace launcher
