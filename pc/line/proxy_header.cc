#include "pc/line/proxy_header.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <string_view>
#include <vector>

namespace pc {
namespace {

constexpr std::string_view kV1Start = "PROXY ";
constexpr uint8_t kV2Signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
// Byte 12: version (high nibble) and command; byte 13: address family (high
// nibble) and transport protocol; bytes 14 and 15: the length of the rest,
// big-endian.
constexpr uint8_t kV2Version = 0x20;
constexpr uint8_t kV2CommandLocal = 0x00;
constexpr uint8_t kV2CommandProxy = 0x01;
constexpr uint8_t kV2FamilyUnspec = 0x00;
constexpr uint8_t kV2FamilyInet = 0x10;
constexpr uint8_t kV2FamilyInet6 = 0x20;
constexpr uint8_t kV2ProtocolStream = 0x01;
constexpr size_t kV2Inet4Size = 12;  // source and destination address, source and destination port
constexpr size_t kV2Inet6Size = 36;

std::string AddressText(int family, const void* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(family, address, text, sizeof text)) return {};
  return text;
}

bool ParsePort(std::string_view text, uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

size_t ProxyHeaderParser::Feed(const uint8_t* data, size_t n) {
  size_t taken = 0;
  while (taken < n && !Settled()) {
    ++taken;
    if (!Take(data[taken - 1])) break;
  }
  return taken;
}

// One more byte of the header; false once it has settled.
bool ProxyHeaderParser::Take(uint8_t byte) {
  bytes_[size_++] = byte;
  if (bytes_[0] == kV2Signature[0]) {
    if (size_ <= sizeof kV2Signature) {
      if (byte != kV2Signature[size_ - 1]) Settle(ProxyOutcome::kRejected, "no PROXY header (a wrong signature)");
    } else if (size_ == kV2HeaderSize) {
      uint8_t version = bytes_[12] & 0xF0, command = bytes_[12] & 0x0F;
      size_t length = size_t{bytes_[14]} << 8 | bytes_[15];
      if (version != kV2Version) {
        Settle(ProxyOutcome::kRejected, "a PROXY header of version " + std::to_string(version >> 4));
      } else if (command != kV2CommandLocal && command != kV2CommandProxy) {
        Settle(ProxyOutcome::kRejected, "a PROXY header with command " + std::to_string(command));
      } else if (length > kV2MaxLength) {
        Settle(ProxyOutcome::kRejected, "a PROXY header of " + std::to_string(kV2HeaderSize + length) +
                                            " bytes, longer than " +
                                            std::to_string(kV2HeaderSize + kV2MaxLength));
      } else if (length == 0) {
        SettleV2();
      }
    } else if (size_ > kV2HeaderSize && size_ == kV2HeaderSize + (size_t{bytes_[14]} << 8 | bytes_[15])) {
      SettleV2();
    }
  } else if (size_ <= kV1Start.size()) {
    if (byte != static_cast<uint8_t>(kV1Start[size_ - 1])) Settle(ProxyOutcome::kRejected, "no PROXY header");
  } else if (byte == '\n') {
    if (bytes_[size_ - 2] == '\r') {
      SettleV1();
    } else {
      Settle(ProxyOutcome::kRejected, "a PROXY header line that ends without CR LF");
    }
  } else if (size_ == kV1MaxSize) {
    Settle(ProxyOutcome::kRejected, "a PROXY header line longer than " + std::to_string(kV1MaxSize) + " bytes");
  }
  return !Settled();
}

// "PROXY TCP4 SOURCE DESTINATION SOURCE-PORT DESTINATION-PORT", or
// "PROXY UNKNOWN" and whatever follows it.
void ProxyHeaderParser::SettleV1() {
  std::string_view line(reinterpret_cast<const char*>(bytes_.data()), size_ - 2);
  for (char c : line) {
    if (static_cast<uint8_t>(c) < 0x20 || static_cast<uint8_t>(c) > 0x7E) {
      Settle(ProxyOutcome::kRejected, "a PROXY header line that is not text");
      return;
    }
  }
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  if (fields.size() >= 2 && fields[1] == "UNKNOWN") {
    Settle(ProxyOutcome::kNoCaller, "UNKNOWN");
    return;
  }
  int family = fields.size() >= 2 && fields[1] == "TCP4" ? AF_INET : fields.size() >= 2 && fields[1] == "TCP6" ? AF_INET6 : 0;
  if (family == 0) {
    Settle(ProxyOutcome::kRejected, "a PROXY header line for neither TCP4, TCP6 nor UNKNOWN");
    return;
  }
  uint8_t source[16], destination[16];
  uint16_t source_port = 0, destination_port = 0;
  bool good = fields.size() == 6;
  for (size_t i = 2; good && i < 4; ++i) {
    std::string text(fields[i]);
    good = inet_pton(family, text.c_str(), i == 2 ? source : destination) == 1;
  }
  good = good && ParsePort(fields[4], source_port) && ParsePort(fields[5], destination_port);
  if (!good) {
    Settle(ProxyOutcome::kRejected, "a PROXY header line with a malformed address or port");
    return;
  }
  result_.family = family;
  result_.address = AddressText(family, source);
  result_.port = source_port;
  Settle(ProxyOutcome::kCaller);
}

void ProxyHeaderParser::SettleV2() {
  size_t length = size_ - kV2HeaderSize;
  const uint8_t* block = bytes_.data() + kV2HeaderSize;
  // The balancer's own connection: the address block, if any, says nothing
  // of a caller.
  if ((bytes_[12] & 0x0F) == kV2CommandLocal) {
    Settle(ProxyOutcome::kNoCaller, "LOCAL");
    return;
  }
  uint8_t family = bytes_[13] & 0xF0, protocol = bytes_[13] & 0x0F;
  if (family == kV2FamilyUnspec) {
    Settle(ProxyOutcome::kNoCaller, "UNSPEC");
    return;
  }
  size_t needed = family == kV2FamilyInet ? kV2Inet4Size : kV2Inet6Size;
  if ((family != kV2FamilyInet && family != kV2FamilyInet6) || protocol != kV2ProtocolStream) {
    Settle(ProxyOutcome::kRejected, "a PROXY header for other than TCP over IPv4 or IPv6");
    return;
  }
  if (length < needed) {
    Settle(ProxyOutcome::kRejected, "a PROXY header whose address block is cut short");
    return;
  }
  size_t address_size = family == kV2FamilyInet ? 4 : 16;
  result_.family = family == kV2FamilyInet ? AF_INET : AF_INET6;
  result_.address = AddressText(result_.family, block);
  const uint8_t* ports = block + 2 * address_size;
  result_.port = static_cast<uint16_t>(ports[0] << 8 | ports[1]);
  Settle(ProxyOutcome::kCaller);
}

void ProxyHeaderParser::Settle(ProxyOutcome outcome, std::string why) {
  result_.outcome = outcome;
  result_.why = std::move(why);
  if (on_result_) on_result_(result_);
}

}  // namespace pc
