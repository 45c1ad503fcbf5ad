#include "pc/line/proxy_filter.h"

#include "pc/settings/settings.h"

namespace pc {

void ProxyFilter::Start() { due_ms_ = now_ms_() + kHeaderWaitMs; }

void ProxyFilter::Receive(const uint8_t* data, size_t n) {
  if (accepted_.load()) {
    PassUp(data, n);
    return;
  }
  if (!pending_.load()) return;  // refused: the call is ending
  size_t taken = parser_.Feed(data, n);
  if (!parser_.Settled()) return;
  Settled();
  if (accepted_.load()) PassUp(data + taken, n - taken);
}

void ProxyFilter::Tick(int64_t now_ms) {
  if (!pending_.load() || now_ms < due_ms_) return;
  pending_.store(false);
  Ends().EndCall("no whole PROXY header within 1 s", false);
}

void ProxyFilter::Settled() {
  pending_.store(false);
  const ProxyResult& result = parser_.Result();
  switch (result.outcome) {
    case ProxyOutcome::kCaller:
      if (TraceOn())
        Trace("line %s: the caller is %s port %u (PROXY header)", Ends().Name().c_str(), result.address.c_str(),
              unsigned{result.port});
      accepted_.store(true);
      StartAbove();
      Ends().Released();
      break;
    case ProxyOutcome::kNoCaller:
      // A balancer checks its servers every few seconds: a line for each
      // would bury the log.
      Ends().EndCall("the balancer's own connection (PROXY " + result.why + ")", true);
      break;
    case ProxyOutcome::kPending:
    case ProxyOutcome::kRejected:
      Ends().EndCall(result.why, false);
      break;
  }
}

}  // namespace pc
