#pragma once
// A port on 127.0.0.1 that no other program can take while this lives: a bound socket that
// does not listen, with SO_REUSEADDR. A daemon's own bind (SO_REUSEADDR too) may share it; a
// bind to port 0 and a bind without SO_REUSEADDR are refused it, and a connection to it is
// refused while nothing listens. A port found free and given up again could be taken by another
// test's listener before the daemon binds it (or between two daemons a test starts on it), and
// a client would then talk to that listener.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace wendro::test_support {

class PortReservation {
 public:
  PortReservation() {
    // Close-on-exec: the daemons and programs the tests start must not hold it.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      const int e = errno;
      if (fd_ >= 0) ::close(fd_);
      throw std::system_error(e, std::generic_category(), "reserving a loopback port");
    }
    port_ = ntohs(address.sin_port);
  }
  ~PortReservation() { ::close(fd_); }
  PortReservation(const PortReservation&) = delete;
  PortReservation& operator=(const PortReservation&) = delete;

  unsigned short port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

}  // namespace wendro::test_support
