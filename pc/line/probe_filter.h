// The probe layer of a line (charset=auto): before the program's first byte
// the line asks the caller's terminal which character set it shows
// (CharsetProbe). Until it knows, the program's output waits and the keys
// typed meanwhile are held; the answers are taken out of the caller's bytes,
// and so are late ones for a while after.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "pc/line/filter.h"
#include "pc/line/probe.h"
#include "pc/line/telnet.h"

namespace pc {

class ProbeFilter final : public LineFilter {
 public:
  // `own_session`: the telnet session the line negotiates for itself, if
  // any, to ask the client's terminal type and to echo while the probe
  // runs. `on_result` hears the character set found (true: UTF-8) before
  // the held keys go up. `now_ms`: the clock of the probe's deadlines.
  ProbeFilter(TelnetFilter* own_session, std::function<void(bool utf8)> on_result,
              int64_t (*now_ms)() = RealMs);

  void Start() override;
  void Receive(const uint8_t* data, size_t n) override;
  bool HoldsOutput() const override { return probing_.load(); }
  bool AwaitsInput() const override { return probing_.load(); }
  size_t HeldInput() const override { return held_keys_.size(); }
  int64_t NextDeadlineMs() const override;
  void Tick(int64_t now_ms) override;
  void CarrierLost() override;

 private:
  void TakeKeys(const std::string& keys);
  void Settle();
  void SendOwnBytes(std::string_view bytes);

  TelnetFilter* own_session_;
  std::function<void(bool utf8)> on_result_;
  int64_t (*now_ms_)();
  // While it runs or watches for late answers.
  std::unique_ptr<CharsetProbe> probe_;
  std::atomic<bool> probing_{false};
  bool echo_offered_ = false;
  std::string held_keys_;  // typed during the probe
};

}  // namespace pc
