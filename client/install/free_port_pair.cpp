#include "client/install/free_port_pair.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wendro::client {

bool can_listen_on(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 128) == 0;
  ::close(fd);
  return ok;
}

std::optional<std::uint16_t> find_free_port_pair() {
  for (unsigned p = kFirstPortCandidate; p <= kLastPortCandidate; p += 2)
    if (can_listen_on(static_cast<std::uint16_t>(p)) && can_listen_on(static_cast<std::uint16_t>(p + 1)))
      return static_cast<std::uint16_t>(p);
  return std::nullopt;
}

}  // namespace wendro::client
