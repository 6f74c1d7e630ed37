// A peer link that arrived over the tunnel: its endpoint id is its source for admission, and the
// hello phase runs as for a peer-port connection, with the key the tunnel proved.
#include "cluster/admission/peer_admission.hpp"
#include "cluster/link/inbound/inbound.hpp"
#include "cluster/link/peer_transport.hpp"
#include "util/clock.hpp"
#include "util/crypto/hex.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;

namespace {
constexpr auto kHelloDeadline = std::chrono::seconds(10);
}  // namespace

asio::awaitable<Result<void>> accept_tunnel_peer(std::shared_ptr<PeerTransport> transport,
                                                 std::shared_ptr<net::WebSocket> socket, crypto::Key32 remote) {
  const std::string id_text = crypto::hex32(remote);
  if (!identity::parse_identity_hex(id_text)) {
    co_return failf("tunnel peer endpoint id {} is not a node identity", id_text);
  }
  const std::string address = "tunnel:" + id_text;
  SourceKey key = TunnelSource{id_text};
  const std::size_t known_nodes = transport->known_source_nodes(key);
  auto admitted = admit_inbound_peer(*transport->admission(), key, known_nodes, wendro::Clock::real().now_steady());
  if (auto* refusal = std::get_if<AdmissionRefusal>(&admitted)) {
    log_inbound_refusal(*transport->admission(), address, *refusal);
    co_return Result<void>{};
  }
  Inbound in{transport, {}, address, key, known_nodes > 0, std::move(std::get<AdmissionPermit>(admitted))};
  in.tunnel_address = address;
  socket->stream().expires_at(wendro::Clock::real().now_steady() + kHelloDeadline);
  auto failed = co_await serve_peer_connection(in, std::move(socket), remote);
  if (failed) co_return std::unexpected(std::move(*failed));
  co_return Result<void>{};
}

}  // namespace wendro::cluster
