#pragma once
// The datagram paths a QUIC endpoint sends and receives on. A path hands its datagrams up with
// the address they came from and sends to an address without waiting: a datagram it cannot take
// at once is dropped, and QUIC sends it again.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "tunnel/transport/quic_engine.hpp"
#include "util/error.hpp"

namespace wendro::tunnel {

struct Datagram {
  PathAddress from;
  std::vector<std::uint8_t> bytes;
};

class DatagramPath {
 public:
  virtual ~DatagramPath() = default;
  virtual PathAddress local_address() const = 0;
  virtual void send(const PathAddress& to, std::span<const std::uint8_t> datagram) = 0;
  // Several datagrams to one address, in order; a path may hand them to the system together.
  virtual void send_all(const PathAddress& to, std::span<const std::vector<std::uint8_t>> datagrams) {
    for (const auto& datagram : datagrams) send(to, datagram);
  }
  // The datagrams that arrived, at least one: those waiting are taken together, so their
  // connection answers them once. An error once the path is closed or broken.
  virtual boost::asio::awaitable<Result<std::vector<Datagram>>> receive() = 0;
  virtual void close() = 0;
};

// A UDP socket bound to `address` ("host:port"; port 0 picks one).
Result<std::unique_ptr<DatagramPath>> bind_udp_path(const boost::asio::any_io_executor& executor,
                                                    const std::string& address);

// "host:port" with a numeric host (IPv6 in brackets), as a path address; and back.
Result<PathAddress> parse_path_address(const std::string& text);
std::string path_address_text(const PathAddress& address);

}  // namespace wendro::tunnel
