#include "pc/line/telnet.h"

#include <cstddef>
#include <cstring>
#include <libtelnet.h>

namespace pc {
namespace {

// What the door side takes: binary both ways, no go-aheads. It does not
// echo: neither program on these lines echoes what the caller types (the
// door answers keys, comcat copies them), so the caller's client shows its
// own typing. Everything else the client asks for, echo too, is refused by
// libtelnet.
const telnet_telopt_t kTelopts[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

TelnetFilter::TelnetFilter(Sink to_program, Sink to_peer)
    : telnet_(telnet_init(kTelopts, &TelnetFilter::OnEvent, 0, this)),
      to_program_(std::move(to_program)),
      to_peer_(std::move(to_peer)) {}

TelnetFilter::~TelnetFilter() {
  if (telnet_) telnet_free(telnet_);
}

void TelnetFilter::Offer() {
  if (!telnet_) return;
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
}

void TelnetFilter::AskTerminalType(std::function<void(std::string_view name)> on_type) {
  if (!telnet_) return;
  on_type_ = std::move(on_type);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
}

void TelnetFilter::SetEcho(bool on) {
  if (telnet_) telnet_negotiate(telnet_, on ? TELNET_WILL : TELNET_WONT, TELNET_TELOPT_ECHO);
}

void TelnetFilter::Receive(const uint8_t* data, size_t n) {
  if (!telnet_ || !n) return;
  std::string guarded;
  guarded.reserve(n);
  Guard(data, n, guarded);
  if (!guarded.empty()) telnet_recv(telnet_, guarded.data(), guarded.size());
}

void TelnetFilter::Guard(const uint8_t* data, size_t n, std::string& out) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t byte = data[i];
    bool pass = true;
    switch (scan_) {
      case Scan::kData:
        if (byte == TELNET_IAC) scan_ = Scan::kIac;
        break;
      case Scan::kIac:
        if (byte == TELNET_SB) {
          scan_ = Scan::kSbOption;
        } else if (byte >= TELNET_WILL && byte <= TELNET_DONT) {
          scan_ = Scan::kOption;
        } else {
          scan_ = Scan::kData;
        }
        break;
      case Scan::kOption:
        scan_ = Scan::kData;
        break;
      case Scan::kSbOption:
        // A client may not switch its stream to compressed without the
        // option agreed, and the door agrees to none: the marker is made
        // an unknown option's, which libtelnet ignores.
        if (byte == TELNET_TELOPT_COMPRESS2) byte = 0xFE;
        sb_length_ = 0;
        scan_ = Scan::kSb;
        break;
      case Scan::kSb:
        if (byte == TELNET_IAC) {
          scan_ = Scan::kSbIac;
          pass = sb_length_ < kSubnegotiationLimit;
        } else {
          pass = ++sb_length_ <= kSubnegotiationLimit;
        }
        break;
      case Scan::kSbIac:
        if (byte == TELNET_IAC) {
          // An escaped 255 inside: its pair passes or drops together.
          pass = ++sb_length_ <= kSubnegotiationLimit;
          scan_ = Scan::kSb;
        } else {
          if (sb_length_ >= kSubnegotiationLimit) out.push_back(static_cast<char>(TELNET_IAC));
          // IAC SE ends it; anything else ends it too, read as a command.
          if (byte == TELNET_SE) {
            scan_ = Scan::kData;
          } else if (byte == TELNET_SB) {
            scan_ = Scan::kSbOption;
          } else if (byte >= TELNET_WILL && byte <= TELNET_DONT) {
            scan_ = Scan::kOption;
          } else {
            scan_ = Scan::kData;
          }
        }
        break;
    }
    if (pass) out.push_back(static_cast<char>(byte));
  }
}

void TelnetFilter::Send(const uint8_t* data, size_t n) {
  if (telnet_ && n) telnet_send(telnet_, reinterpret_cast<const char*>(data), n);
}

void TelnetFilter::SendBreak() {
  if (telnet_) telnet_iac(telnet_, TELNET_BREAK);
}

void TelnetFilter::Deliver(const uint8_t* data, size_t n) {
  if (client_binary_) {
    after_cr_ = false;
    to_program_(data, n);
    return;
  }
  // A client in NVT mode ends a line with CR LF and sends a lone CR as
  // CR NUL; the program expects what a modem would give it, a plain CR.
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t byte = data[i];
    if (after_cr_ && (byte == '\n' || byte == 0)) {
      if (i > start) to_program_(data + start, i - start);
      start = i + 1;
    }
    after_cr_ = byte == '\r';
  }
  if (n > start) to_program_(data + start, n - start);
}

void TelnetFilter::OnEvent(telnet_t* telnet, telnet_event_t* event, void* self_ptr) {
  auto* self = static_cast<TelnetFilter*>(self_ptr);
  switch (event->type) {
    case TELNET_EV_DATA:
      self->Deliver(reinterpret_cast<const uint8_t*>(event->data.buffer), event->data.size);
      break;
    case TELNET_EV_SEND:
      self->to_peer_(reinterpret_cast<const uint8_t*>(event->data.buffer), event->data.size);
      break;
    case TELNET_EV_WILL:
      if (event->neg.telopt == TELNET_TELOPT_BINARY) self->client_binary_ = true;
      if (event->neg.telopt == TELNET_TELOPT_TTYPE && self->on_type_) telnet_ttype_send(telnet);
      break;
    case TELNET_EV_TTYPE:
      if (event->ttype.cmd == TELNET_TTYPE_IS && self->on_type_ && event->ttype.name)
        self->on_type_(event->ttype.name);
      break;
    case TELNET_EV_WONT:
      if (event->neg.telopt == TELNET_TELOPT_BINARY) self->client_binary_ = false;
      break;
    default:
      break;
  }
}

TelnetOutputScan::State TelnetOutputScan::Next(State state, uint8_t byte) {
  switch (state) {
    case State::kData:
      return byte == TELNET_IAC ? State::kIac : State::kData;
    case State::kIac:
      if (byte == TELNET_SB) return State::kSb;
      if (byte >= TELNET_WILL && byte <= TELNET_DONT) return State::kOption;
      return State::kData;  // an escaped 255 or a two-byte command
    case State::kOption:
      return State::kData;
    case State::kSb:
      return byte == TELNET_IAC ? State::kSbIac : State::kSb;
    case State::kSbIac:
      return byte == TELNET_IAC ? State::kSb : State::kData;
  }
  return State::kData;
}

void TelnetOutputScan::Sent(const uint8_t* data, size_t n) {
  size_t i = 0;
  while (i < n) {
    if (state_ == State::kData) {
      // Most of what goes out is plain data.
      const void* iac = std::memchr(data + i, TELNET_IAC, n - i);
      if (iac == nullptr) return;
      i = static_cast<size_t>(static_cast<const uint8_t*>(iac) - data);
    }
    state_ = Next(state_, data[i++]);
  }
}

void TelnetOutputScan::KeepCommands(const uint8_t* queued, size_t n, std::string& kept) const {
  State state = state_;
  // Where the sequence under way began, and whether it began in `queued`.
  size_t start = 0;
  bool begun_here = false;
  for (size_t i = 0; i < n; ++i) {
    State next = Next(state, queued[i]);
    if (state == State::kData && next != State::kData) {
      start = i;
      begun_here = true;
    }
    bool escaped_data = begun_here && state == State::kIac && queued[i] == TELNET_IAC;
    if (next == State::kData && state != State::kData && !escaped_data)
      kept.append(reinterpret_cast<const char*>(queued) + (begun_here ? start : 0),
                  i + 1 - (begun_here ? start : 0));
    if (next == State::kData) begun_here = false;
    state = next;
  }
  // A command cut short goes on in what waits behind the queue.
  if (state != State::kData)
    kept.append(reinterpret_cast<const char*>(queued) + (begun_here ? start : 0),
                n - (begun_here ? start : 0));
}

}  // namespace pc
