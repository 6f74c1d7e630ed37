#pragma once
// One QUIC connection of the tunnel endpoint, as a state machine over datagrams: it is fed the
// datagrams that arrive, hands back the datagrams to send, and says when its timer is due. It
// owns no socket and no timer, so any path (a UDP socket, a relay) and any event loop can drive
// it. TLS 1.3 runs with Ed25519 raw public keys in both directions: the endpoint id is the
// public key, a dialler refuses a server whose key is not the id it dialled during the
// handshake, and the accepting side learns the dialler's id from its key.
//
// Every call into the QUIC library lives in quic_engine.cpp, so a move to another release of it
// changes that file alone.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "util/crypto/bytes.hpp"
#include "util/error.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::tunnel {

// A socket address as the path carries it.
struct PathAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  static PathAddress of(const sockaddr* address, socklen_t length);
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// The two ends of the one path a connection uses.
struct QuicPath {
  PathAddress local;
  PathAddress remote;
};

// How the other side (or this side) ended the connection: an application code and reason, or a
// transport or TLS failure with its text.
struct QuicClose {
  bool application = false;
  std::uint64_t code = 0;
  std::string reason;
};

// What arrived on one stream so far: the bytes not yet taken, and whether the sender finished.
struct QuicInbound {
  std::vector<std::uint8_t> data;
  bool finished = false;
  bool reset = false;  // the sender abandoned the stream: what it sent is incomplete
};

class QuicConnection {
 public:
  using Nanos = std::uint64_t;  // the steady clock, in nanoseconds

  // A connection to the endpoint `remote_id` over `path`, offering one application protocol.
  static Result<std::unique_ptr<QuicConnection>> dial(const identity::IdentityKeyPair& key,
                                                      const crypto::Key32& remote_id, std::string alpn,
                                                      const QuicPath& path, Nanos now);
  // The server side of a connection whose first datagram is `initial`; `alpns` are the protocols
  // this endpoint serves. The datagram is consumed: the caller only sends what `take_datagrams`
  // gives. Fails for a datagram that does not begin a connection; one refused at once (no
  // protocol in common) comes back already `closed()`, its close still to be sent.
  static Result<std::unique_ptr<QuicConnection>> accept(const identity::IdentityKeyPair& key,
                                                        std::vector<std::string> alpns,
                                                        std::span<const std::uint8_t> initial,
                                                        const QuicPath& path, Nanos now);

  // The destination connection id a datagram names, which routes it to its connection; none for
  // a datagram that is not QUIC.
  static std::optional<std::vector<std::uint8_t>> destination_id(std::span<const std::uint8_t> datagram);
  // Whether a datagram for no known connection may begin a new one (a client's Initial).
  static bool begins_connection(std::span<const std::uint8_t> datagram);

  QuicConnection(const QuicConnection&) = delete;
  QuicConnection& operator=(const QuicConnection&) = delete;
  ~QuicConnection();

  // One datagram from the path. An error means the connection is over (`closed()` says how);
  // the datagrams that announce it to the peer are still to be taken.
  Result<void> receive(std::span<const std::uint8_t> datagram, Nanos now);
  // The datagrams to send now: handshake, stream data, acknowledgements, the close.
  Result<std::vector<std::vector<std::uint8_t>>> take_datagrams(Nanos now);
  // When `on_timer` is due (the steady clock, nanoseconds).
  Nanos timer_due() const;
  Result<void> on_timer(Nanos now);

  bool established() const;
  // The connection ids datagrams for this connection arrive under (they change over its life).
  std::vector<std::vector<std::uint8_t>> local_ids() const;
  // The peer's endpoint id and the protocol agreed on, once established.
  std::optional<crypto::Key32> remote_id() const { return remote_id_; }
  const std::string& alpn() const { return alpn_; }

  Result<std::int64_t> open_bidi_stream();
  Result<std::int64_t> open_uni_stream();
  // Queues bytes on a stream this side may send on; `finish` ends its send half after them.
  Result<void> send(std::int64_t stream, std::span<const std::uint8_t> bytes, bool finish = false);
  // Bytes queued on a stream that the peer has not acknowledged yet: what a writer waits on
  // before it queues more. Acknowledged bytes are released.
  std::size_t unacknowledged(std::int64_t stream) const;
  // Bytes queued on every stream that the peer has not acknowledged yet.
  std::size_t unacknowledged() const;
  // Streams the peer opened since the last call.
  std::vector<std::int64_t> take_new_streams();
  // What arrived on a stream; taking bytes gives flow-control credit back to the peer.
  const QuicInbound* inbound(std::int64_t stream) const;
  std::vector<std::uint8_t> take_inbound(std::int64_t stream);
  // The stream's reader is gone: what arrived is dropped, and a sender that has not finished is
  // asked to stop. The stream's state leaves once its send half is done too.
  void release_inbound(std::int64_t stream);
  // Streams this connection keeps state for (receive and send halves counted apart).
  std::size_t tracked_streams() const;

  // Ends the connection with an application code and reason; the close goes out with the next
  // `take_datagrams`.
  void close(std::uint64_t code, std::string reason);
  // How the connection ended, once it did (by either side, or by failure).
  const std::optional<QuicClose>& closed() const { return closed_; }

  struct Engine;  // the library's state; defined in the source file

 private:
  QuicConnection();
  std::unique_ptr<Engine> engine_;
  std::optional<crypto::Key32> remote_id_;
  std::string alpn_;
  std::optional<QuicClose> closed_;
};

}  // namespace wendro::tunnel
