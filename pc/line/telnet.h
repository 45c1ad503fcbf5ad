// The telnet side of a line: what the caller's client sends is taken apart
// into the program's bytes and the protocol's commands, and the program's
// bytes are escaped on the way out. Built on libtelnet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace pc {

class TelnetFilter {
 public:
  using Sink = std::function<void(const uint8_t* data, size_t n)>;

  // `to_program` gets the caller's data bytes; `to_peer` gets everything that
  // must go out on the connection (escaped data and negotiation).
  TelnetFilter(Sink to_program, Sink to_peer);
  ~TelnetFilter();
  TelnetFilter(const TelnetFilter&) = delete;
  TelnetFilter& operator=(const TelnetFilter&) = delete;

  // Offers binary transmission both ways and suppress-go-ahead.
  void Offer();
  // Asks the client for its terminal type; `on_type` gets the name it
  // gives (and any further one, should the client be asked again).
  void AskTerminalType(std::function<void(std::string_view name)> on_type);
  // Offers to echo, or takes the offer back. A client that lets the other
  // side echo stops echoing locally what reaches it from its terminal.
  void SetEcho(bool on);
  // Bytes from the connection, split anywhere.
  void Receive(const uint8_t* data, size_t n);
  // The program's bytes for the caller.
  void Send(const uint8_t* data, size_t n);
  // A break from the program's UART: the protocol's BREAK command.
  void SendBreak();

  // The client agreed to send in binary mode.
  bool ClientBinary() const { return client_binary_; }

  // Subnegotiation bytes past this many are dropped before libtelnet sees
  // them: its buffer would overflow and it would read the rest as data.
  static constexpr size_t kSubnegotiationLimit = 1024;

 private:
  enum class Scan { kData, kIac, kOption, kSbOption, kSb, kSbIac };
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Deliver(const uint8_t* data, size_t n);
  // Follows the command framing to cap subnegotiations; what goes on to
  // libtelnet is appended to `out`.
  void Guard(const uint8_t* data, size_t n, std::string& out);

  telnet_t* telnet_ = nullptr;
  Sink to_program_;
  Sink to_peer_;
  std::function<void(std::string_view name)> on_type_;
  bool client_binary_ = false;
  bool after_cr_ = false;
  Scan scan_ = Scan::kData;
  size_t sb_length_ = 0;
};

// Follows the framing of what a telnet line has sent, so that what is still
// queued behind it can be split into the program's data and the protocol's
// commands.
class TelnetOutputScan {
 public:
  // Bytes that went out, split anywhere.
  void Sent(const uint8_t* data, size_t n);
  // Of `queued`, the bytes that follow those sent, appends to `kept` what
  // must still go out when the program's data is taken back: the commands,
  // and the rest of a sequence that began in what was sent. A whole
  // escaped 255 is data.
  void KeepCommands(const uint8_t* queued, size_t n, std::string& kept) const;

 private:
  enum class State { kData, kIac, kOption, kSb, kSbIac };
  static State Next(State state, uint8_t byte);
  State state_ = State::kData;
};

}  // namespace pc
