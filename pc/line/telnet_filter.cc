#include "pc/line/telnet_filter.h"

namespace pc {

TelnetLineFilter::TelnetLineFilter(bool offers)
    : offers_(offers),
      telnet_([this](const uint8_t* data, size_t n) { PassUp(data, n); },
              // Negotiation and escaped data, in order: a reply that went
              // ahead would land inside a command or an escaped 255 queued.
              [this](const uint8_t* data, size_t n) { PassOwnDown(data, n); },
              [this] { Ends().ToProgramWithStatus(0, kLineBreak); }) {}

void TelnetLineFilter::Start() {
  if (offers_) telnet_.Offer();
  StartAbove();
}

void TelnetLineFilter::Receive(const uint8_t* data, size_t n) { telnet_.Receive(data, n); }

size_t TelnetLineFilter::Send(const uint8_t* data, size_t n, size_t& room) {
  size_t taken = 0;
  while (taken < n) {
    size_t need = data[taken] == 0xFF ? 2 : 1;
    if (need > room) break;
    room -= need;
    ++taken;
  }
  telnet_.Send(data, taken);
  return taken;
}

void TelnetLineFilter::SendOwn(const uint8_t* data, size_t n) { telnet_.Send(data, n); }

bool TelnetLineFilter::SendBreak() {
  telnet_.SendBreak();
  return true;
}

size_t TelnetLineFilter::Widest() const { return 2 * LineFilter::Widest(); }

void TelnetLineFilter::Sent(const uint8_t* data, size_t n) { sent_scan_.Sent(data, n); }

void TelnetLineFilter::KeepOnDiscard(std::string_view own, std::string_view queued, std::string& kept) const {
  TelnetOutputScan scan = sent_scan_;
  scan.Sent(reinterpret_cast<const uint8_t*>(own.data()), own.size());
  scan.KeepCommands(reinterpret_cast<const uint8_t*>(queued.data()), queued.size(), kept);
}

}  // namespace pc
