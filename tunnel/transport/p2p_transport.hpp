#pragma once
// The peer-to-peer transport as the tunnel endpoint uses it: an endpoint bound under an Ed25519
// key (its endpoint id is the public key) that connects to other endpoints by id with one
// application protocol, and accepts connections for the protocols it serves, learning the
// remote's id from the handshake. A connection carries bidirectional streams (a send half and a
// receive half), unidirectional streams read whole up to a limit, and ends with an application
// code and a reason that the other side sees.
//
// The QUIC transport implements it over UDP and relays; the loopback transport implements it
// in memory for the tests of the layers above.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tunnel/transport/stream.hpp"
#include "util/crypto/bytes.hpp"
#include "util/error.hpp"

namespace wendro::tunnel {

// Where a remote endpoint is reached: its id, the relay that forwards to it, and any direct
// network addresses ("host:port") known for it.
struct EndpointAddr {
  crypto::Key32 id{};
  std::optional<std::string> relay_url;
  std::vector<std::string> direct_addresses;
};

// The two halves of one bidirectional stream.
struct StreamPair {
  std::unique_ptr<SendStream> send;
  std::unique_ptr<RecvStream> recv;
};

// How a connection ended. `application` is false for a transport or handshake failure, whose
// text is in `reason`.
struct ConnectionClose {
  bool application = false;
  std::uint64_t code = 0;
  std::string reason;
};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual const crypto::Key32& remote_id() const = 0;
  virtual const std::string& alpn() const = 0;

  virtual boost::asio::awaitable<Result<StreamPair>> open_bi() = 0;
  // The next bidirectional stream the remote opened; an error once the connection is over or
  // `timeout` passed (the error then says "timed out").
  virtual boost::asio::awaitable<Result<StreamPair>> accept_bi(
      std::optional<std::chrono::milliseconds> timeout = std::nullopt) = 0;
  // The next unidirectional stream the remote opened, read to its end; a stream longer than
  // `limit` bytes is an error.
  virtual boost::asio::awaitable<Result<std::vector<std::uint8_t>>> accept_uni_read_to_end(std::size_t limit) = 0;
  virtual boost::asio::awaitable<Result<void>> send_uni(std::vector<std::uint8_t> bytes) = 0;

  // Ends the connection; the remote sees the code and the reason.
  virtual void close(std::uint64_t code, std::string reason) = 0;
  // Waits until the connection ended, by either side or by failure.
  virtual boost::asio::awaitable<ConnectionClose> closed() = 0;
};

// A connection that arrived and is not accepted yet.
class Incoming {
 public:
  virtual ~Incoming() = default;
  // Runs the handshake: the connection, its protocol and the remote's id, or the handshake's
  // failure.
  virtual boost::asio::awaitable<Result<std::shared_ptr<Connection>>> accept() = 0;
  // Refuses the connection without completing its handshake.
  virtual void refuse() = 0;
};

class Endpoint {
 public:
  virtual ~Endpoint() = default;
  virtual const crypto::Key32& id() const = 0;
  // The local network addresses ("host:port") this endpoint is reached at directly.
  virtual std::vector<std::string> direct_addresses() const = 0;

  // A connection to `remote`, offering `alpn`; refused during the handshake when the remote's
  // key is not `remote.id`.
  virtual boost::asio::awaitable<Result<std::shared_ptr<Connection>>> connect(EndpointAddr remote,
                                                                             std::string alpn) = 0;
  // The next incoming connection; nothing once the endpoint is closed. An endpoint that serves
  // no protocol (dial-only) refuses every incoming connection itself and yields none.
  virtual boost::asio::awaitable<std::unique_ptr<Incoming>> accept() = 0;
  // Ends every connection and the accept loop.
  virtual void close() = 0;
};

}  // namespace wendro::tunnel
