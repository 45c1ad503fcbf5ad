#include "tools/logondoor-run/caller_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

namespace launcher {

std::optional<CallerAddress> AddressFrom(const sockaddr* address, socklen_t size) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET && size >= sizeof(sockaddr_in)) {
    sockaddr_in in4;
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
  std::memcpy(prefix.s6_addr, in6.sin6_addr.s6_addr, 8);
  char prefix_text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &prefix, prefix_text, sizeof prefix_text);
  return CallerAddress{text, port, std::string(prefix_text) + "/64"};
}

std::optional<CallerAddress> PeerAddress(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::nullopt;
  return AddressFrom(reinterpret_cast<const sockaddr*>(&address), size);
}

bool IsNetworkSocket(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return false;
  return address.ss_family == AF_INET || address.ss_family == AF_INET6;
}

}  // namespace launcher
