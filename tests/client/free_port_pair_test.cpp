// The installer's port probe: a port something listens on is refused, and a found pair is a
// candidate of the list.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/install/free_port_pair.hpp"

namespace wendro::client {
namespace {

TEST(FreePortPair, APortInUseIsNotFree) {
  // A listener on a port the system picks, so no fixed port is taken from other tests.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  EXPECT_FALSE(can_listen_on(ntohs(address.sin_port)));
  ::close(fd);
}

TEST(FreePortPair, AFoundPairStartsAtACandidate) {
  if (auto port = find_free_port_pair()) {
    EXPECT_GE(*port, kFirstPortCandidate);
    EXPECT_LE(*port, kLastPortCandidate);
    EXPECT_EQ((*port - kFirstPortCandidate) % 2, 0);
  }
}

}  // namespace
}  // namespace wendro::client
