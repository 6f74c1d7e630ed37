#pragma once
// One inbound peer connection from its admission to the end of its hello phase: one deadline
// for TLS, the upgrade and the hello; bytes before an accepted hello counted and scanned; the
// hello checked (self, membership, nil id, removal, pin) before the link is built. The peer
// port's accept loop (cluster/link/inbound/accept.cpp) hands each admitted connection to `serve_inbound`.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "cluster/admission/peer_admission.hpp"
#include "cluster/admission/preauth_reader.hpp"
#include "cluster/link/peer_transport.hpp"
#include "util/crypto/bytes.hpp"
#include "util/error.hpp"
#include "util/net/websocket/websocket.hpp"

namespace wendro::cluster {

// One inbound connection from admission to the end of its hello phase.
struct Inbound {
  std::shared_ptr<PeerTransport> transport;
  boost::asio::ip::tcp::endpoint remote;
  std::string label;
  SourceKey key;
  bool known = false;
  AdmissionPermit permit;
  std::shared_ptr<HandshakeFlags> flags = std::make_shared<HandshakeFlags>();
  // A peer that arrived over the tunnel is reached again at "tunnel:" and its endpoint id.
  std::optional<std::string> tunnel_address;

  Error counted(std::string_view reason) {
    return transport->admission()->block_failing_source(key, label, known, reason);
  }
};

// The first byte of a new connection, peeked (left unread) before the deadline
// (cluster/link/inbound/peek.cpp): a plaintext dial shows itself by it before any TLS.
struct FirstByte {
  bool timed_out = false;
  bool closed = false;  // the connection ended or failed first
  char byte = 0;
};
boost::asio::awaitable<FirstByte> peek_first_byte(boost::asio::ip::tcp::socket& socket,
                                                  std::chrono::steady_clock::time_point deadline);

// The hello phase over an upgraded connection (cluster/link/inbound/hello.cpp); the error that ends it, or
// none once the link was handed to its tasks.
boost::asio::awaitable<std::optional<Error>> serve_peer_connection(Inbound& in, std::shared_ptr<net::WebSocket> socket,
                                                                   crypto::Key32 presented);

// A peer link that arrived over the tunnel, whose endpoint id `remote` the tunnel's handshake
// proved: admitted as a source of its own (a known peer takes no slot), then its hello phase.
// A refused admission is logged and is no error.
boost::asio::awaitable<Result<void>> accept_tunnel_peer(std::shared_ptr<PeerTransport> transport,
                                                        std::shared_ptr<net::WebSocket> socket, crypto::Key32 remote);

// Serves the connection to the end of its hello phase; a failure is logged.
boost::asio::awaitable<void> serve_inbound(Inbound in, boost::asio::ip::tcp::socket socket);

}  // namespace wendro::cluster
