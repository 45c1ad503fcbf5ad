// Who is calling: the address of the far end of the caller's connection,
// for the limit of nodes per address and for the call log. Everything that
// wants the caller's address takes it from here, so that an address read
// from elsewhere (a proxy's header, say) serves the same way.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

namespace launcher {

struct CallerAddress {
  std::string text;  // as the log shows it: 192.0.2.7, 2001:db8::7
  int port = 0;
  // What the limit per address counts: an IPv4 address itself; an IPv6
  // address by its /64 (2001:db8:0:1::/64), since one subscriber is handed
  // a whole /64 and picks any address in it at will. An IPv4 address mapped
  // into IPv6 (::ffff:192.0.2.7, a dual-stack socket's IPv4 caller) is that
  // IPv4 address.
  std::string key;
};

// The address in `address`, or nothing for a family that has none (a
// local socket).
std::optional<CallerAddress> AddressFrom(const sockaddr* address, socklen_t size);

// An address written as text (192.0.2.7, 2001:db8::7) and a port, counted
// as one read off a socket is; nothing for text that is no address.
std::optional<CallerAddress> AddressFromText(const std::string& ip, int port);

// The far end of the connection on `fd`, or nothing when `fd` is no
// network socket (a terminal, a pipe, a local socket).
std::optional<CallerAddress> PeerAddress(int fd);

// The SSH client's address as sshd gives it to the session's command in
// SSH_CONNECTION ("CLIENT_IP CLIENT_PORT SERVER_IP SERVER_PORT"), which the
// client cannot set; nothing when `ssh_connection` is not of that form.
std::optional<CallerAddress> SshClientAddress(const char* ssh_connection);

// `fd` is a TCP connection (IPv4 or IPv6), the one kind of connection that
// a telnet client stands at the far end of; a pipe, a local socket (sshd's
// session without a pty) or a terminal is none.
bool IsNetworkSocket(int fd);

}  // namespace launcher
