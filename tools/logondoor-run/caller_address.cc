/*
 * Turns socket addresses and address text into a CallerAddress. PeerAddress passes on what the
 * kernel reports, and SshClientAddress goes through AddressFromText, which builds a sockaddr, so
 * AddressFrom alone decides how a caller is counted. Input that yields no address comes back as
 * nullopt.
 */
#include "tools/logondoor-run/caller_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace launcher {

std::optional<CallerAddress> AddressFrom(const sockaddr* address, socklen_t size) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET && size >= sizeof(sockaddr_in)) {
    sockaddr_in in4;
    // Copied out rather than cast, so the caller's buffer needs no particular alignment.
    std::memcpy(&in4, address, sizeof in4);
    inet_ntop(AF_INET, &in4.sin_addr, text, sizeof text);
    return CallerAddress{text, ntohs(in4.sin_port), text};
  }
  if (address->sa_family != AF_INET6 || size < sizeof(sockaddr_in6)) return std::nullopt;
  sockaddr_in6 in6;
  std::memcpy(&in6, address, sizeof in6);
  int port = ntohs(in6.sin6_port);
  if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
    inet_ntop(AF_INET, in6.sin6_addr.s6_addr + 12, text, sizeof text);
    return CallerAddress{text, port, text};
  }
  inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
  in6_addr prefix{};
  // Eight bytes are the 64 bits of the prefix; the rest stay zero, so 2001:db8:0:1::7 is counted
  // as 2001:db8:0:1::/64.
  std::memcpy(prefix.s6_addr, in6.sin6_addr.s6_addr, 8);
  char prefix_text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &prefix, prefix_text, sizeof prefix_text);
  return CallerAddress{text, port, std::string(prefix_text) + "/64"};
}

std::optional<CallerAddress> AddressFromText(const std::string& ip, int port) {
  if (port < 0 || port > 65535) return std::nullopt;
  sockaddr_in in4{};
  if (inet_pton(AF_INET, ip.c_str(), &in4.sin_addr) == 1) {
    in4.sin_family = AF_INET;
    in4.sin_port = htons(static_cast<uint16_t>(port));
    return AddressFrom(reinterpret_cast<const sockaddr*>(&in4), sizeof in4);
  }
  sockaddr_in6 in6{};
  if (inet_pton(AF_INET6, ip.c_str(), &in6.sin6_addr) != 1) return std::nullopt;
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(static_cast<uint16_t>(port));
  return AddressFrom(reinterpret_cast<const sockaddr*>(&in6), sizeof in6);
}

std::optional<CallerAddress> PeerAddress(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  // Fails for a socket with no connected peer too, not just for a descriptor that is no socket.
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::nullopt;
  return AddressFrom(reinterpret_cast<const sockaddr*>(&address), size);
}

std::optional<CallerAddress> SshClientAddress(const char* ssh_connection) {
  if (!ssh_connection) return std::nullopt;
  std::string_view text = ssh_connection;
  size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  // A link-local IPv6 address comes with its interface (fe80::1%eth0).
  std::string ip(text.substr(0, std::min(space, text.substr(0, space).find('%'))));
  std::string_view rest = text.substr(space + 1);
  std::string_view port_text = rest.substr(0, rest.find(' '));
  int port = 0;
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first non-digit without an error, so "22x" is refused only by the
  // comparison with the end.
  if (error != std::errc() || end != port_text.data() + port_text.size() || port < 0 || port > 65535)
    return std::nullopt;
  return AddressFromText(ip, port);
}

bool IsNetworkSocket(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  // Asks for the local end, which needs no peer: a caller who has already hung up still counts as
  // a network one.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return false;
  return address.ss_family == AF_INET || address.ss_family == AF_INET6;
}

}  // namespace launcher
