// The PROXY protocol header that a TCP balancer puts in front of each
// connection it passes on, to say whose it is: version 1 (a text line) or
// version 2 (binary). Only the caller's address and port are taken from it;
// nothing else in it is trusted. Its length is bounded, so a peer that is no
// balancer gets a refusal, never a buffer to fill.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace pc {

enum class ProxyOutcome {
  kPending,
  kCaller,    // a connection for a caller, whose address it gives
  kNoCaller,  // the balancer's own (v2 LOCAL, v1 UNKNOWN, v2 UNSPEC): a health check
  kRejected,  // not a header, or a bad one
};

struct ProxyResult {
  ProxyOutcome outcome = ProxyOutcome::kPending;
  int family = 0;       // kCaller: AF_INET or AF_INET6
  std::string address;  // kCaller: the caller's address as text, "203.0.113.7", "2001:db8::7"
  uint16_t port = 0;    // kCaller: the caller's port
  std::string why;      // kRejected: what was wrong; kNoCaller: which kind it was
};

// Fed the connection's first bytes, split anywhere; never fails on input,
// and gives the same result however they are split. Settles as soon as the
// bytes allow: on a wrong byte at once, on a whole header at its end.
class ProxyHeaderParser {
 public:
  // The longest version 1 line, CR LF included.
  static constexpr size_t kV1MaxSize = 107;
  // Version 2: 16 bytes and then the length they give; past an address
  // block of the largest family (AF_UNIX's 216 bytes) the header is
  // refused, extensions and all.
  static constexpr size_t kV2HeaderSize = 16;
  static constexpr size_t kV2MaxLength = 216;

  using OnResult = std::function<void(const ProxyResult&)>;
  // `on_result` hears the result once, when the parser settles.
  explicit ProxyHeaderParser(OnResult on_result = nullptr) : on_result_(std::move(on_result)) {}

  // Returns how many of `data` were the header's: all of them while it is
  // still pending, none once settled. What follows the header is the
  // caller's stream.
  size_t Feed(const uint8_t* data, size_t n);
  const ProxyResult& Result() const { return result_; }
  bool Settled() const { return result_.outcome != ProxyOutcome::kPending; }

 private:
  bool Take(uint8_t byte);
  void SettleV1();
  void SettleV2();
  void Settle(ProxyOutcome outcome, std::string why = {});

  OnResult on_result_;
  ProxyResult result_;
  std::array<uint8_t, kV2HeaderSize + kV2MaxLength> bytes_{};
  size_t size_ = 0;
};

}  // namespace pc
