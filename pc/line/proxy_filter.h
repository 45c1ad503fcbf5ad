// The PROXY header layer of a line (the option `proxy`, for a connection
// that a TCP balancer passes on): the header is read before anything else
// on the connection, and the filters above start (telnet's offers, the
// charset probe) only once it has named a caller. A connection without one,
// with a bad one, one cut and left silent, or the balancer's own health
// check, is ended without the program's word.
#pragma once

#include <atomic>

#include "pc/line/filter.h"
#include "pc/line/proxy_header.h"

namespace pc {

class ProxyFilter final : public LineFilter {
 public:
  // A balancer writes the header as it connects: one still not whole this
  // long after the call came up is not coming.
  static constexpr int64_t kHeaderWaitMs = 1000;

  explicit ProxyFilter(int64_t (*now_ms)() = RealMs) : now_ms_(now_ms) {}

  // The caller the header named, once it has.
  const ProxyResult& Result() const { return parser_.Result(); }

  void Start() override;
  void Receive(const uint8_t* data, size_t n) override;
  // Nothing of the program's goes to a connection before it is known to be
  // a caller's.
  bool HoldsOutput() const override { return !accepted_.load(); }
  bool AwaitsInput() const override { return pending_.load(); }
  int64_t NextDeadlineMs() const override { return pending_.load() ? due_ms_ : -1; }
  void Tick(int64_t now_ms) override;

 private:
  void Settled();

  int64_t (*now_ms_)();
  ProxyHeaderParser parser_;
  std::atomic<bool> pending_{true};
  std::atomic<bool> accepted_{false};
  int64_t due_ms_ = 0;
};

}  // namespace pc
