// The telnet layer of a line (the option `telnet`, implied by telnet-listen
// and telnet:): the protocol's commands are taken out of the caller's bytes
// and answered, and the program's bytes are escaped on their way out.
#pragma once

#include "pc/line/filter.h"
#include "pc/line/telnet.h"

namespace pc {

class TelnetLineFilter final : public LineFilter {
 public:
  // `offers`: the line opened the session itself and offers binary and
  // suppress-go-ahead when the call starts.
  explicit TelnetLineFilter(bool offers);

  // The session, for a filter above that negotiates on the line's behalf.
  TelnetFilter& Session() { return telnet_; }

  void Start() override;
  void Receive(const uint8_t* data, size_t n) override;
  size_t Send(const uint8_t* data, size_t n, size_t& room) override;
  void SendOwn(const uint8_t* data, size_t n) override;
  bool SendBreak() override;
  // A 255 goes out doubled.
  size_t Widest() const override;
  void Sent(const uint8_t* data, size_t n) override;
  // The commands queued go out even when the program's data does not: a
  // command cut would take the caller's client out of step.
  void KeepOnDiscard(std::string_view own, std::string_view queued, std::string& kept) const override;

 private:
  bool offers_;
  TelnetFilter telnet_;
  TelnetOutputScan sent_scan_;
};

}  // namespace pc
