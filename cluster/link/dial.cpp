// The dial side: TCP, TLS with this node's key, the protocol and key checks, the upgrade, then
// the hello and its answer within one time limit, and the same link registration as inbound.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>

#include "cluster/link/peer_transport.hpp"
#include "cluster/link/reconnect.hpp"
#include "cluster/link/reconnect_backoff.hpp"
#include "util/crypto/hex.hpp"
#include "util/log/log.hpp"
#include "util/net/transports.hpp"
#include "util/own_strand.hpp"
#include "util/clock.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
namespace {

const log::Log kLog("wendro_cluster::transport");
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Bounds only the opening of the tunnel stream; the upgrade and the hello have limits of their
// own.
constexpr std::chrono::seconds kTunnelDialTimeout{20};

// What the TCP route hands to finish_dial: the upgraded socket and the key the server showed in
// its TLS handshake.
struct Dialled {
  std::shared_ptr<net::WebSocket> socket;
  crypto::Key32 key{};
};

// One deadline runs through the connect and the steps after it. tls is held by reference across
// suspensions, so its owner must outlive the call.
asio::awaitable<Result<Dialled>> connect_peer_transport(std::string address, const PeerTlsConfig& tls,
                                                        std::chrono::steady_clock::time_point deadline) {
  // The last colon parts host from port, which leaves the colons of an IPv6 host alone:
  // "[::1]:9000" gives "::1" and "9000" once the brackets are removed.
  auto colon = address.rfind(':');
  if (colon == std::string::npos) co_return failf("connecting to peer at {}: invalid socket address", address);
  std::string host = address.substr(0, colon);
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = address.substr(colon + 1);
  // Resolver, socket and timer share one strand, so the two sides of the race below do not run at
  // the same time.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  asio::ip::tcp::resolver resolver(strand);
  auto [rec, endpoints] = co_await resolver.async_resolve(host, port, kTuple);
  if (rec) co_return failf("connecting to peer at {}: {}", address, rec.message());
  if (endpoints.empty()) co_return failf("connecting to peer at {}: could not resolve to any address", address);
  asio::ip::tcp::socket tcp(strand);
  wendro::Timer timer(strand, deadline);
  // The side that finishes first cancels the other. Because kTuple returns errors as values
  // instead of throwing, a failed connect also ends the race, so index 0 still needs its error
  // code checked.
  auto connected = co_await on_own_strand(asio::async_connect(tcp, endpoints, kTuple) || timer.async_wait(kTuple));
  if (connected.index() == 1) co_return failf("connecting to peer at {}: timed out", address);
  if (auto [cec, ep] = std::get<0>(connected); cec) co_return failf("connecting to peer at {}: {}", address, cec.message());
  configure_peer_socket(tcp);
  // An address that yields no server name fails here, before the TLS handshake starts.
  if (auto name = peer_tls_server_name(address); !name) co_return std::unexpected(name.error());
  auto stream = net::tcp_byte_stream(std::move(tcp));
  stream->expires_at(deadline);
  // Each dial gets its own cell for the key the server shows: the shared configuration's cell
  // keeps the first key ever seen, which would refuse every other peer.
  auto config = std::make_shared<tls::ClientConfig>(*tls.client);
  // config is a copy, so this replaces the cell for this dial and leaves tls.client as it was.
  config->presented = std::make_shared<tls::PresentedKey>();
  std::shared_ptr<const tls::ClientConfig> per_dial = config;
  auto [tec, secured] = co_await net::start_tls_client(std::move(stream), per_dial);
  if (tec) co_return failf("TLS handshake with peer at {}: {}", address, tec.message());
  // Read now because secured is moved into the socket further down.
  auto peer = secured->tls_peer();
  // A session without peer details is checked as if it had agreed on an empty protocol name.
  if (auto alpn = check_peer_alpn(tls.alpn, peer ? peer->alpn : ""); !alpn) co_return std::unexpected(alpn.error());
  // This check is what makes reading *peer->key at the end valid.
  if (!peer || !peer->key) co_return failf("peer at {} presented no Ed25519 key", address);
  auto socket = std::make_shared<net::WebSocket>(std::move(secured));
  // Set before the upgrade, so the limit is in place before any message can arrive.
  socket->set_max_message(kPeerMaxMessage);
  if (auto wec = co_await socket->handshake(address, "/peer")) {
    co_return failf("websocket upgrade with peer at {}: {}", address, wec.message());
  }
  co_return Dialled{std::move(socket), *peer->key};
}

// Sends the hello and reads the first answer.
}  // namespace

namespace {

// For failures that the caller need not tell apart; in the code here only a dial to our own tunnel
// endpoint gets another kind.
DialFailure other(Error e) { return DialFailure{DialFailure::Kind::Other, std::move(e)}; }
DialFailure of_kind(DialFailure::Kind kind, std::string text) { return DialFailure{kind, Error(std::move(text))}; }

}  // namespace

// For callers that want only the error: the failure's kind is dropped here.
asio::awaitable<Result<Uuid>> PeerTransport::dial_peer(std::string address) {
  auto dialled = co_await dial_address(std::move(address));
  if (!dialled) co_return std::unexpected(std::move(dialled.error().error));
  co_return *dialled;
}

// Both routes end in finish_dial with a socket and a key. Over TCP the key is the one the server
// presented; over a tunnel it is read from the address.
asio::awaitable<DialResult<Uuid>> PeerTransport::dial_address(std::string address) {
  if (is_tunnel_address(address)) co_return co_await dial_tunnel(std::move(address));
  const auto deadline = wendro::Clock::real().now_steady() + kDialTimeout;
  // address is copied into this call because it is still needed for finish_dial.
  auto dialled = co_await connect_peer_transport(address, tls_, deadline);
  if (!dialled) co_return std::unexpected(other(std::move(dialled.error())));
  auto socket = dialled->socket;
  const auto key = dialled->key;
  // The same deadline is passed on, so time spent connecting is taken from what the hello has
  // left.
  co_return co_await finish_dial(std::move(socket), key, std::move(address), deadline);
}

asio::awaitable<DialResult<Uuid>> PeerTransport::dial_tunnel(std::string address) {
  // Drops the 7-character prefix. The address must already have passed is_tunnel_address, as
  // substr throws on anything shorter.
  const std::string endpoint = address.substr(7);
  // Compared as text and before anything is opened, so a dial to ourselves costs no connection.
  if (settings_.own_tunnel_endpoint && *settings_.own_tunnel_endpoint == endpoint) {
    add_own_address(address);
    co_return std::unexpected(of_kind(DialFailure::Kind::SelfConnection, "self-connection detected for " + address));
  }
  // The endpoint doubles as the peer's key, so one that does not parse is refused before the
  // dialer is asked for.
  auto key = crypto::parse_hex32(endpoint);
  if (!key) {
    co_return std::unexpected(
        other(std::move(key.error()).context(fmt::format("tunnel peer address {} is not a node identity", address))));
  }
  auto dialer = tunnel_dialer();
  if (!dialer) co_return std::unexpected(other(Error("tunnel dialer not available yet")));
  // A relay known for this endpoint wins over the default from the settings.
  auto relay = tunnel_relay_for(endpoint);
  if (!relay) relay = settings_.default_relay;
  const auto deadline = wendro::Clock::real().now_steady() + kTunnelDialTimeout;
  auto opening = dialer->open_stream(endpoint, relay);
  wendro::Timer timer(co_await asio::this_coro::executor, deadline);
  // The opening is a lazy coroutine: it starts here, together with the timer.
  auto opened = co_await on_own_strand(std::move(opening) || timer.async_wait(kTuple));
  if (opened.index() == 1) {
    co_return std::unexpected(other(Error(fmt::format("tunnel dial to {} timed out", address))));
  }
  auto stream = std::move(std::get<0>(opened));
  // Winning the race only means that the opening finished; it may have finished with an error.
  if (!stream) {
    co_return std::unexpected(other(std::move(stream.error()).context(fmt::format("tunnel dial to {}", address))));
  }
  (*stream)->expires_at(wendro::Clock::real().now_steady() + kDialTimeout);
  auto socket = std::make_shared<net::WebSocket>(std::move(*stream));
  socket->set_max_message(kPeerMaxMessage);
  if (auto wec = co_await socket->handshake(address, "/peer")) {
    co_return std::unexpected(other(Error(fmt::format("websocket upgrade with peer at {}: {}", address, wec.message()))));
  }
  // The deadline passed on is counted anew from here, so time spent opening the tunnel does not
  // reduce it, unlike on the TCP route.
  co_return co_await finish_dial(std::move(socket), *key, std::move(address),
                                 wendro::Clock::real().now_steady() + kDialTimeout);
}

}  // namespace wendro::cluster
