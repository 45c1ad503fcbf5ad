#include "tools/logondoor-run/proxy.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace launcher {

ProxyHeaderRead PeekProxyHeader(int fd, int wait_ms) {
  ProxyHeaderRead read;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  uint8_t bytes[pc::ProxyHeaderParser::kV2HeaderSize + pc::ProxyHeaderParser::kV2MaxLength];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      read.why = "no whole PROXY header within 1 s";
      return read;
    }
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = recv(fd, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) {
      read.why = errno == ENOTSOCK ? "standard input is no connection" : std::string("cannot read: ") + std::strerror(errno);
      return read;
    }
    // Peeked again from the start each time: what is there, whole, decides.
    pc::ProxyHeaderParser parser;
    parser.Feed(bytes, static_cast<size_t>(n));
    if (parser.Settled()) {
      const pc::ProxyResult& result = parser.Result();
      read.outcome = result.outcome;
      read.why = result.why;
      if (result.outcome == pc::ProxyOutcome::kCaller) {
        // Counted as the rest of the call counts it (an IPv6 caller by its /64).
        read.caller = AddressFromText(result.address, result.port);
        if (!read.caller) read.outcome = pc::ProxyOutcome::kRejected;
      }
      return read;
    }
    if (n == 0 || (p.revents & (POLLRDHUP | POLLHUP))) {
      read.why = "the connection ended before its PROXY header was whole";
      return read;
    }
    // Bytes wait unread, so the socket reads as ready until more come: look
    // again shortly.
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
  }
}

}  // namespace launcher
