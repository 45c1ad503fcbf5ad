#include "pc/line/filter.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "pc/line/charset_filter.h"
#include "pc/line/probe_filter.h"
#include "pc/line/proxy_filter.h"
#include "pc/line/telnet_filter.h"

namespace pc {

int64_t RealMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

FilterChain::FilterChain(std::vector<std::unique_ptr<LineFilter>> filters, LineEnds* ends)
    : filters_(std::move(filters)), ends_(ends) {
  for (size_t i = 0; i < filters_.size(); ++i) {
    LineFilter* below = i > 0 ? filters_[i - 1].get() : nullptr;
    LineFilter* above = i + 1 < filters_.size() ? filters_[i + 1].get() : nullptr;
    filters_[i]->Link(above, below, ends);
  }
}

void FilterChain::Start() {
  if (!filters_.empty()) filters_.front()->Start();
}

void FilterChain::Receive(const uint8_t* data, size_t n) {
  if (filters_.empty()) {
    ends_->ToProgram(data, n);
  } else {
    filters_.front()->Receive(data, n);
  }
}

size_t FilterChain::Send(const uint8_t* data, size_t n, size_t& room) {
  // A filter that holds the program's output holds it whole: one above it
  // must not convert bytes that would then go nowhere.
  if (HoldsOutput()) return 0;
  if (!filters_.empty()) return filters_.back()->Send(data, n, room);
  n = std::min(n, room);
  ends_->ToWire(data, n);
  room -= n;
  return n;
}

bool FilterChain::SendBreak() { return !filters_.empty() && filters_.back()->SendBreak(); }

size_t FilterChain::Widest() const { return filters_.empty() ? 1 : filters_.back()->Widest(); }

bool FilterChain::HoldsOutput() const {
  return std::any_of(filters_.begin(), filters_.end(), [](auto& filter) { return filter->HoldsOutput(); });
}

bool FilterChain::AwaitsInput() const {
  return std::any_of(filters_.begin(), filters_.end(), [](auto& filter) { return filter->AwaitsInput(); });
}

size_t FilterChain::HeldInput() const {
  size_t held = 0;
  for (auto& filter : filters_) held += filter->HeldInput();
  return held;
}

size_t FilterChain::InputGrowth() const {
  size_t growth = 0;
  for (auto& filter : filters_) growth += filter->InputGrowth();
  return growth;
}

int64_t FilterChain::NextDeadlineMs() const {
  int64_t next = -1;
  for (auto& filter : filters_) {
    int64_t due = filter->NextDeadlineMs();
    if (due >= 0 && (next < 0 || due < next)) next = due;
  }
  return next;
}

void FilterChain::Tick(int64_t now_ms) {
  for (auto& filter : filters_) filter->Tick(now_ms);
}

void FilterChain::Sent(const uint8_t* data, size_t n) {
  for (auto& filter : filters_) filter->Sent(data, n);
}

void FilterChain::KeepOnDiscard(std::string_view own, std::string_view queued, std::string& kept) const {
  for (auto filter = filters_.rbegin(); filter != filters_.rend(); ++filter) (*filter)->KeepOnDiscard(own, queued, kept);
}

void FilterChain::CarrierLost() {
  for (auto& filter : filters_) filter->CarrierLost();
}

// Bottom up: the PROXY header comes before anything else on the
// connection, and nothing above starts before it is read; telnet takes the protocol apart first; the probe takes its
// answers out of the caller's bytes as they came (the character set is not
// known yet) and holds the program's output; the charset turns the rest
// into the program's CP437, and the program's output into UTF-8, which the
// probe's own bytes already are.
FilterChain BuildFilterChain(const LineSettings& settings, LineEnds* ends) {
  std::vector<std::unique_ptr<LineFilter>> filters;
  // Only a line that opened the session itself offers anything: its own
  // listener, or a connection that the system accepted for the door
  // (socket activation: `offer`), with no BBS between. A connection the
  // BBS hands over (fd:, stdio) or opens for the door to connect back to
  // carries the state that the BBS agreed with its caller; offers of our
  // own would change it under the BBS (a client put in binary sends Enter
  // as CR where it sent CR NUL). Such a line speaks telnet and answers what
  // it is asked, but asks nothing.
  bool owns_session = settings.transport == Transport::kTelnetListen || settings.offer;
  if (settings.proxy) filters.push_back(std::make_unique<ProxyFilter>());
  TelnetFilter* own_session = nullptr;
  if (settings.telnet) {
    auto telnet = std::make_unique<TelnetLineFilter>(owns_session);
    if (owns_session) own_session = &telnet->Session();
    filters.push_back(std::move(telnet));
  }
  std::unique_ptr<CharsetFilter> charset;
  if (settings.charset != Charset::kCp437) charset = std::make_unique<CharsetFilter>(settings.charset == Charset::kUtf8);
  if (settings.charset == Charset::kAuto) {
    CharsetFilter* decides = charset.get();
    filters.push_back(std::make_unique<ProbeFilter>(own_session, [decides](bool utf8) { decides->SetUtf8(utf8); }));
  }
  if (charset) filters.push_back(std::move(charset));
  return FilterChain(std::move(filters), ends);
}

}  // namespace pc
