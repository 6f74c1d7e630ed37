// The dial side's connection up to the websocket upgrade: the address resolved, TCP
// (cluster/link/dial/peer_connect_tcp.cpp), TLS with this node's key, the protocol and key checks, the upgrade.
#include "cluster/link/dial/peer_connect.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cluster/link/peer_transport.hpp"
#include "util/net/transports.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

asio::awaitable<Result<Dialled>> connect_peer_transport(std::string address, const PeerTlsConfig& tls,
                                                        std::chrono::steady_clock::time_point deadline) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) co_return failf("connecting to peer at {}: invalid socket address", address);
  std::string host = address.substr(0, colon);
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = address.substr(colon + 1);
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  asio::ip::tcp::resolver resolver(strand);
  auto [rec, endpoints] = co_await resolver.async_resolve(host, port, kTuple);
  if (rec) co_return failf("connecting to peer at {}: {}", address, rec.message());
  if (endpoints.empty()) co_return failf("connecting to peer at {}: could not resolve to any address", address);
  auto tcp = co_await connect_peer_tcp(address, strand, std::move(endpoints), deadline);
  if (!tcp) co_return std::unexpected(std::move(tcp.error()));
  if (auto name = peer_tls_server_name(address); !name) co_return std::unexpected(name.error());
  auto stream = net::tcp_byte_stream(std::move(*tcp));
  stream->expires_at(deadline);
  // Each dial gets its own cell for the key the server shows: the shared configuration's cell
  // keeps the first key ever seen, which would refuse every other peer.
  auto config = std::make_shared<tls::ClientConfig>(*tls.client);
  config->presented = std::make_shared<tls::PresentedKey>();
  std::shared_ptr<const tls::ClientConfig> per_dial = config;
  auto [tec, secured] = co_await net::start_tls_client(std::move(stream), per_dial);
  if (tec) co_return failf("TLS handshake with peer at {}: {}", address, tec.message());
  auto peer = secured->tls_peer();
  if (auto alpn = check_peer_alpn(tls.alpn, peer ? peer->alpn : ""); !alpn) co_return std::unexpected(alpn.error());
  if (!peer || !peer->key) co_return failf("peer at {} presented no Ed25519 key", address);
  auto socket = std::make_shared<net::WebSocket>(std::move(secured));
  socket->set_max_message(kPeerMaxMessage);
  if (auto wec = co_await socket->handshake(address, "/peer")) {
    co_return failf("websocket upgrade with peer at {}: {}", address, wec.message());
  }
  co_return Dialled{std::move(socket), *peer->key};
}

}  // namespace wendro::cluster
