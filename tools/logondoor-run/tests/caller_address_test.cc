// The caller's address as the limit per address counts it and the log
// shows it, from what the system says of the connection's far end.
#include "tools/logondoor-run/caller_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace launcher {
namespace {

// Each address is packed into the socket structure the system would hand over, then read back
// through AddressFrom. The key is what gets counted: 2001:db8:0:1::7 and 2001:db8:0:1:ffff:1:2:3
// both give 2001:db8:0:1::/64, while 2001:db8:0:2::7 gives another. An IPv4 address mapped into
// IPv6 comes out as the plain IPv4 one.
TEST(CallerAddressTest, CountedByAddressAndIPv6ByItsSlash64) {
  struct Case {
    const char* address;
    std::string text, key;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7", "192.0.2.7"},
      {"2001:db8:0:1::7", "2001:db8:0:1::7", "2001:db8:0:1::/64"},
      {"2001:db8:0:1:ffff:1:2:3", "2001:db8:0:1:ffff:1:2:3", "2001:db8:0:1::/64"},
      {"2001:db8:0:2::7", "2001:db8:0:2::7", "2001:db8:0:2::/64"},
      {"::1", "::1", "::/64"},
  };
  for (const Case& c : cases) {
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (std::string(c.address).find(':') == std::string::npos) {
      auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
      in4->sin_family = AF_INET;
      in4->sin_port = htons(2323);
      ASSERT_EQ(inet_pton(AF_INET, c.address, &in4->sin_addr), 1);
      size = sizeof *in4;
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(2323);
      ASSERT_EQ(inet_pton(AF_INET6, c.address, &in6->sin6_addr), 1);
      size = sizeof *in6;
    }
    auto from = AddressFrom(reinterpret_cast<sockaddr*>(&storage), size);
    ASSERT_TRUE(from) << c.address;
    EXPECT_EQ(from->text, c.text) << c.address;
    EXPECT_EQ(from->key, c.key) << c.address;
    EXPECT_EQ(from->port, 2323) << c.address;
  }
  // A Unix socket's address has a family but no IP address, so there is no caller to report.
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  EXPECT_FALSE(AddressFrom(reinterpret_cast<sockaddr*>(&local), sizeof local));
}

// Over SSH the caller's address is the one sshd names, counted as a
// connection's would be; anything else in its place names no one.
TEST(CallerAddressTest, TheSshClientAsSshdNamesIt) {
  // The caller is the first two fields, address and port. Ports 0 and 65535 are both taken, and a
  // zone such as %eth0 is left out of text and key alike.
  struct Case {
    const char* ssh_connection;
    std::string text, key;
    int port;
  } cases[] = {
      {"192.0.2.7 50312 192.0.2.1 22", "192.0.2.7", "192.0.2.7", 50312},
      {"2001:db8:0:1::7 40000 2001:db8::1 22", "2001:db8:0:1::7", "2001:db8:0:1::/64", 40000},
      {"::ffff:192.0.2.7 0 ::ffff:192.0.2.1 22", "192.0.2.7", "192.0.2.7", 0},
      {"fe80::7%eth0 65535 fe80::1%eth0 22", "fe80::7", "fe80::/64", 65535},
  };
  for (const Case& c : cases) {
    auto from = SshClientAddress(c.ssh_connection);
    ASSERT_TRUE(from) << c.ssh_connection;
    EXPECT_EQ(from->text, c.text) << c.ssh_connection;
    EXPECT_EQ(from->key, c.key) << c.ssh_connection;
    EXPECT_EQ(from->port, c.port) << c.ssh_connection;
  }
  // In turn: nothing at all, no port, a space with no port after it, a port that is no number, one
  // past 65535, a negative one, a name instead of an address, and an empty address.
  for (const char* bad : {"", "192.0.2.7", "192.0.2.7 ", "192.0.2.7 x 192.0.2.1 22", "192.0.2.7 65536 192.0.2.1 22",
                          "192.0.2.7 -1 192.0.2.1 22", "board 50312 192.0.2.1 22", " 50312 192.0.2.1 22"})
    EXPECT_FALSE(SshClientAddress(bad)) << bad;
  EXPECT_FALSE(SshClientAddress(nullptr));
}

// The far end of a real connection: a caller bound to 127.0.0.2 is
// 127.0.0.2 at its own port; a pipe is no one's.
TEST(CallerAddressTest, TheFarEndOfTheConnection) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  // The bind left the port 0 for the kernel to choose; getsockname writes the choice into at,
  // which connect needs below.
  socklen_t size = sizeof at;
  getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size);
  int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &source.sin_addr);
  ASSERT_EQ(bind(caller, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
  ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // getsockname overwrites size, so it is set again before it serves for the caller's own address.
  size = sizeof source;
  getsockname(caller, reinterpret_cast<sockaddr*>(&source), &size);
  // The connection already waits in the listener's queue, so one thread can connect first and
  // accept afterwards.
  int call = accept(listener, nullptr, nullptr);
  auto from = PeerAddress(call);
  ASSERT_TRUE(from);
  EXPECT_EQ(from->text, "127.0.0.2");
  EXPECT_EQ(from->key, "127.0.0.2");
  // The socket structure keeps its port in network byte order, from->port in the host's.
  EXPECT_EQ(from->port, ntohs(source.sin_port));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_FALSE(PeerAddress(ends[0]));
  for (int fd : {listener, caller, call, ends[0], ends[1]}) close(fd);
}

}  // namespace
}  // namespace launcher
