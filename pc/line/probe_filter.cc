#include "pc/line/probe_filter.h"

#include <utility>

#include "pc/settings/settings.h"

namespace pc {

ProbeFilter::ProbeFilter(TelnetFilter* own_session, std::function<void(bool utf8)> on_result,
                         int64_t (*now_ms)())
    : own_session_(own_session), on_result_(std::move(on_result)), now_ms_(now_ms) {}

void ProbeFilter::Start() {
  probe_ = std::make_unique<CharsetProbe>();
  probing_.store(true);
  // A line that negotiates for itself may ask the client's terminal type,
  // and it echoes while the probe runs: a client that echoes locally
  // would show the terminal's answers to the caller and move the cursor
  // between them. On a connection the BBS hands over, the BBS has
  // negotiated already.
  if (own_session_) {
    own_session_->AskTerminalType([this](std::string_view name) {
      if (!probe_ || !probing_.load()) return;
      probe_->TerminalType(name);
      TakeKeys({});
    });
    own_session_->SetEcho(true);
    echo_offered_ = true;
  }
  SendOwnBytes(probe_->Start(now_ms_()));
  if (TraceOn()) Trace("line %s asks the caller's terminal for its character set", Ends().Name().c_str());
  StartAbove();
}

void ProbeFilter::Receive(const uint8_t* data, size_t n) {
  if (!probe_) {
    PassUp(data, n);
    return;
  }
  std::string keys;
  probe_->Receive(data, n, keys, now_ms_());
  TakeKeys(keys);
}

// Until the probe has settled the keys wait for their character set.
void ProbeFilter::TakeKeys(const std::string& keys) {
  if (probing_.load()) {
    held_keys_ += keys;
    if (probe_->Result() == ProbeResult::kPending) return;
    Settle();
  } else {
    PassUp(reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
  }
  if (!probe_->Watching()) probe_.reset();
}

// The keys typed meanwhile go to the program in the character set found,
// and so does its output.
void ProbeFilter::Settle() {
  bool utf8 = probe_->Result() == ProbeResult::kUtf8;
  on_result_(utf8);
  SendOwnBytes(probe_->Wipe());
  if (echo_offered_) {
    own_session_->SetEcho(false);
    Ends().MarkOwnFront();
    echo_offered_ = false;
  }
  std::string keys = std::move(held_keys_);
  held_keys_.clear();
  PassUp(reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
  probing_.store(false);
  Ends().Released();
  if (TraceOn()) Trace("line %s: the caller's terminal shows %s", Ends().Name().c_str(), utf8 ? "UTF-8" : "CP437");
}

void ProbeFilter::SendOwnBytes(std::string_view bytes) {
  PassOwnDown(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  Ends().MarkOwnFront();
}

int64_t ProbeFilter::NextDeadlineMs() const { return probe_ ? probe_->NextDeadline() : -1; }

void ProbeFilter::Tick(int64_t now_ms) {
  if (!probe_) return;
  std::string keys;
  probe_->Tick(now_ms, keys);
  TakeKeys(keys);
}

void ProbeFilter::CarrierLost() {
  probing_.store(false);
  probe_.reset();
}

}  // namespace pc
