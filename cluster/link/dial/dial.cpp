// The dial side: a peer address or a tunnel endpoint connected and upgraded (the TCP and TLS
// steps in peer_connect*.cpp, the tunnel's stream in cluster/link/dial/tunnel_open.cpp), then the hello and its answer within one time limit, and the same
// link registration as inbound (cluster/link/dial/hello.cpp).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/error.hpp>

#include "cluster/link/dial/peer_connect.hpp"
#include "cluster/link/peer_transport.hpp"
#include "cluster/link/dial/reconnect.hpp"
#include "cluster/link/dial/reconnect_backoff.hpp"
#include "util/crypto/hex.hpp"
#include "util/log/log.hpp"
#include "util/net/transports.hpp"
#include "util/clock.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace {

const log::Log kLog("wendro_cluster::transport");
// Bounds only the opening of the tunnel stream; the hello that follows gets a fresh kDialTimeout
// of its own.
constexpr std::chrono::seconds kTunnelDialTimeout{20};

DialFailure other(Error e) { return DialFailure{DialFailure::Kind::Other, std::move(e)}; }
DialFailure of_kind(DialFailure::Kind kind, std::string text) { return DialFailure{kind, Error(std::move(text))}; }

}  // namespace

// Drops the failure kind and keeps only its error. Callers that must tell a self-connection or a
// membership refusal from an ordinary failure need dial_address, as run_peer_link does.
asio::awaitable<Result<Uuid>> PeerTransport::dial_peer(std::string address) {
  auto dialled = co_await dial_address(std::move(address));
  if (!dialled) co_return std::unexpected(std::move(dialled.error().error));
  co_return *dialled;
}

asio::awaitable<DialResult<Uuid>> PeerTransport::dial_address(std::string address) {
  if (is_tunnel_address(address)) co_return co_await dial_tunnel(std::move(address));
  // Taken before the connection starts, so time spent on one step is gone from the next: resolving
  // and TCP both shorten what TLS and the upgrade have left.
  const auto deadline = wendro::Clock::real().now_steady() + kDialTimeout;
  auto dialled = co_await connect_peer_transport(address, tls_, deadline);
  if (!dialled) co_return std::unexpected(other(std::move(dialled.error())));
  auto socket = dialled->socket;
  const auto key = dialled->key;
  co_return co_await finish_dial(std::move(socket), key, std::move(address), deadline);
}

asio::awaitable<DialResult<Uuid>> PeerTransport::dial_tunnel(std::string address) {
  // Cuts the seven characters of "tunnel:". dial_address sends only addresses that passed
  // is_tunnel_address, so the text is long enough for substr not to throw; a bare "tunnel:" leaves
  // an empty endpoint.
  const std::string endpoint = address.substr(7);
  // Recognised from the settings before anything is opened. The address is also noted as this
  // node's own, and the SelfConnection kind ends the reconnect loop instead of making it back off.
  if (settings_.own_tunnel_endpoint && *settings_.own_tunnel_endpoint == endpoint) {
    add_own_address(address);
    co_return std::unexpected(of_kind(DialFailure::Kind::SelfConnection, "self-connection detected for " + address));
  }
  // The endpoint text is the peer's key in hex, so on this path the key given to finish_dial comes
  // from the address, where a direct dial takes it from the TLS handshake.
  auto key = crypto::parse_hex32(endpoint);
  if (!key) {
    co_return std::unexpected(
        other(std::move(key.error()).context(fmt::format("tunnel peer address {} is not a node identity", address))));
  }
  auto dialer = tunnel_dialer();
  // Reported as an ordinary failure, so a reconnect loop backs off and tries again later.
  if (!dialer) co_return std::unexpected(other(Error("tunnel dialer not available yet")));
  auto relay = tunnel_relay_for(endpoint);
  // The relay noted for this endpoint wins; the configured default only fills the gap.
  if (!relay) relay = settings_.default_relay;
  const auto deadline = wendro::Clock::real().now_steady() + kTunnelDialTimeout;
  // The result has two layers: an empty optional means the deadline came first, while a filled one
  // holds either the stream or the error of the open itself.
  auto opened = co_await open_tunnel_stream(*dialer, endpoint, relay, deadline);
  if (!opened) {
    co_return std::unexpected(other(Error(fmt::format("tunnel dial to {} timed out", address))));
  }
  auto stream = std::move(*opened);
  if (!stream) {
    co_return std::unexpected(other(std::move(stream.error()).context(fmt::format("tunnel dial to {}", address))));
  }
  // Ownership becomes shared here because finish_dial hands the socket to both the link's control
  // object and the link tasks.
  std::shared_ptr<net::WebSocket> socket = std::move(*stream);
  // Restarts the limit, since the open may have used up to 20 seconds. The hello exchange sets no
  // timer itself, so it depends on this expiry to end the wait for a silent peer.
  socket->stream().expires_at(wendro::Clock::real().now_steady() + kDialTimeout);
  socket->set_max_message(kPeerMaxMessage);
  co_return co_await finish_dial(std::move(socket), *key, std::move(address),
                                 wendro::Clock::real().now_steady() + kDialTimeout);
}

}  // namespace wendro::cluster
