#pragma once
// The dial side's connection to a peer address: TCP, TLS with this node's key, the protocol and
// key checks and the websocket upgrade, all before one deadline. The hello follows in
// PeerTransport::finish_dial.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include "cluster/link/peer_tls.hpp"
#include "util/crypto/bytes.hpp"
#include "util/error.hpp"
#include "util/net/byte_stream.hpp"
#include "util/net/socket_fwd.hpp"
#include "util/net/websocket/websocket.hpp"

namespace wendro::cluster {

class TunnelDialer;

// An upgraded connection and the key the peer proved in the TLS handshake.
struct Dialled {
  std::shared_ptr<net::WebSocket> socket;
  crypto::Key32 key{};
};

// The TCP connection to `address` over its resolved endpoints, on `strand`, configured as a peer
// socket (cluster/link/dial/peer_connect_tcp.cpp); the failure names the address.
boost::asio::awaitable<Result<net::TcpSocket>> connect_peer_tcp(
    std::string address, boost::asio::strand<boost::asio::any_io_executor> strand,
    boost::asio::ip::tcp::resolver::results_type endpoints, std::chrono::steady_clock::time_point deadline);

// A stream to a peer's tunnel endpoint, or none when the deadline came first (cluster/link/dial/tunnel_open.cpp).
boost::asio::awaitable<std::optional<Result<std::unique_ptr<net::WebSocket>>>> open_tunnel_stream(
    TunnelDialer& dialer, std::string endpoint, std::optional<std::string> relay,
    std::chrono::steady_clock::time_point deadline);

// Connects to "host:port" and upgrades the connection; the failure says which step failed.
boost::asio::awaitable<Result<Dialled>> connect_peer_transport(std::string address, const PeerTlsConfig& tls,
                                                               std::chrono::steady_clock::time_point deadline);

}  // namespace wendro::cluster
