// The dial side: TCP, TLS with this node's key, the protocol and key checks, the upgrade, then
// the hello and its answer within one time limit, and the same link registration as inbound.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>

#include "cluster/link/peer_transport.hpp"
#include "util/log/log.hpp"
#include "util/net/transports.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
namespace {

const log::Log kLog("wendro_cluster::transport");
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct Dialled {
  std::shared_ptr<net::WebSocket> socket;
  crypto::Key32 key{};
};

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
  asio::ip::tcp::socket tcp(strand);
  asio::steady_timer timer(strand, deadline);
  auto connected = co_await (asio::async_connect(tcp, endpoints, kTuple) || timer.async_wait(kTuple));
  if (connected.index() == 1) co_return failf("connecting to peer at {}: timed out", address);
  if (auto [cec, ep] = std::get<0>(connected); cec) co_return failf("connecting to peer at {}: {}", address, cec.message());
  configure_peer_socket(tcp);
  if (auto name = peer_tls_server_name(address); !name) co_return std::unexpected(name.error());
  auto stream = net::tcp_byte_stream(std::move(tcp));
  stream->expires_at(deadline);
  auto [tec, secured] = co_await net::start_tls_client(std::move(stream), tls.client);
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

// Sends the hello and reads the first answer.
asio::awaitable<Result<net::WebSocket::Message>> await_peer_ack(net::WebSocket& socket, std::string_view hello) {
  if (auto ec = co_await socket.write_text(hello)) co_return fail(ec.message());
  auto [ec, answer] = co_await socket.read();
  if (ec == boost::beast::error::timeout) co_return fail("timed out");
  if (ec == boost::beast::websocket::error::closed || ec == asio::error::eof || ec == asio::error::connection_reset) {
    co_return fail("peer closed before ack");
  }
  if (ec) co_return fail(ec.message());
  co_return answer;
}

}  // namespace

asio::awaitable<Result<Uuid>> PeerTransport::dial_peer(std::string address) {
  const auto deadline = std::chrono::steady_clock::now() + kDialTimeout;
  auto dialled = co_await connect_peer_transport(address, tls_, deadline);
  if (!dialled) co_return std::unexpected(dialled.error());
  auto socket = dialled->socket;
  if (dialled->key == identity_key()) co_return failf("peer at {} is this node (self-connection)", address);

  peer_message::PeerHello hello{settings_.node_id, local_node_metadata()};
  auto text = write_peer_message(PeerMessage::make(std::move(hello)));
  if (!text) co_return std::unexpected(text.error());
  auto answered = co_await await_peer_ack(*socket, *text);
  if (!answered) {
    if (answered.error().message() == "timed out") co_return failf("peer at {} did not answer the handshake in time", address);
    co_return std::unexpected(answered.error());
  }
  auto& answer = *answered;
  if (!answer.text) co_return fail("expected text message for peer ack");
  auto message = read_peer_message(answer.data);
  const auto* ack = message ? message->get<peer_message::PeerHelloAck>() : nullptr;
  if (!ack) co_return fail("unexpected peer response");
  if (!ack->success) co_return failf("peer rejected connection: {}", ack->message.value_or(""));
  {
    std::lock_guard lock(state_mutex_);
    if (!members_.is_admitted_member(dialled->key, ack->node_id)) {
      co_return failf("peer at {} ({}) is not a cluster member", address, ack->node_id.to_string());
    }
    if (removed_.contains(ack->node_id)) co_return failf("peer at {} is a removed node", address);
  }
  if (ack->node_id == settings_.node_id) {
    kLog.warn("self-connection detected - ignoring this address", {log::kv("addr", address)});
    co_return failf("peer at {} is this node (self-connection)", address);
  }
  if (ack->node_id.is_nil()) co_return failf("peer at {} announced the nil node id", address);
  if (!check_identity_pin(ack->node_id, dialled->key)) {
    co_return failf("peer at {} ({}) presented an identity that does not match its pin", address,
                    ack->node_id.to_string());
  }
  socket->stream().expires_at(std::nullopt);

  PeerLink link;
  link.node_id = ack->node_id;
  link.identity = dialled->key;
  link.address = address;
  link.metadata = ack->metadata;
  link.link_id = next_link_id();
  link.lanes = std::make_shared<LinkLanes>();
  link.rtt = std::make_shared<LinkRtt>();
  link.control = std::make_shared<LinkControl>(socket->stream().get_executor(), socket);
  note_peer_instance(link.node_id, ack->metadata.instance_id);
  {
    std::lock_guard lock(state_mutex_);
    known_addresses_.push_back(address);
  }
  const Uuid peer = link.node_id;
  if (!register_link(link, "outbound")) link.lanes->close();
  auto label = link_label(link.node_id, link.metadata);
  auto version = link.metadata.version;
  start_link_tasks(std::move(socket), std::move(link), "outbound", std::move(label), std::move(version));
  co_return peer;
}

bool PeerTransport::check_identity_pin(const Uuid& node_id, const crypto::Key32& key) {
  std::optional<PinNotice> pinned;
  {
    std::unique_lock lock(pins_mutex_);
    auto it = pins_.find(node_id);
    if (it != pins_.end()) return it->second.key == key;
    const auto stamp =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    pins_[node_id] = IdentityPin{key, stamp};
    pinned = PinNotice{key, node_id, stamp};
  }
  record_pin_notice(*pinned);
  return true;
}

}  // namespace wendro::cluster
