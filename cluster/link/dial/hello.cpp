// The second half of a dial: the hello on the upgraded connection, the peer's answer and the
// identity checks before the link is built; and the identity pins the dials keep.
// The dial side: TCP, TLS with this node's key, the protocol and key checks, the upgrade, then
// the hello and its answer within one time limit, and the same link registration as inbound.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>

#include "cluster/link/peer_transport.hpp"
#include "cluster/link/dial/reconnect.hpp"
#include "cluster/link/token_proof.hpp"
#include "util/crypto/hex.hpp"
#include "util/log/log.hpp"
#include "util/net/transports.hpp"
#include "util/own_strand.hpp"
#include "util/clock.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;

namespace {

const log::Log kLog("wendro_cluster::transport");

// Sends the hello and reads exactly one message back. It has no timer of its own and relies on the
// expiry already set on the stream. finish_dial compares the error text with "timed out", so that
// wording must change in both places together.
asio::awaitable<Result<net::WebSocket::Message>> await_peer_ack(net::WebSocket& socket, std::string_view hello) {
  if (auto ec = co_await socket.write_text(hello)) co_return fail(ec.message());
  auto [ec, answer] = co_await socket.read();
  if (ec == boost::beast::error::timeout) co_return fail("timed out");
  // A peer that hangs up can show as a websocket close, an end of file or a reset, depending on
  // how the connection ended; all three get the same text.
  if (ec == boost::beast::websocket::error::closed || ec == asio::error::eof || ec == asio::error::connection_reset) {
    co_return fail("peer closed before ack");
  }
  if (ec) co_return fail(ec.message());
  co_return answer;
}

DialFailure other(Error e) { return DialFailure{DialFailure::Kind::Other, std::move(e)}; }
DialFailure of_kind(DialFailure::Kind kind, std::string text) { return DialFailure{kind, Error(std::move(text))}; }

}  // namespace

// Runs the checks from cheapest to most lasting: the key, the answer, membership, the node id,
// removal and finally the pin. Nothing is registered until all of them pass. The pin check must
// stay last because it stores the key of a node seen for the first time, and an earlier place
// would pin nodes that a later check refuses.
asio::awaitable<DialResult<Uuid>> PeerTransport::finish_dial(std::shared_ptr<net::WebSocket> socket, crypto::Key32 key,
                                                            std::string address,
                                                            std::chrono::steady_clock::time_point) {
  using Kind = DialFailure::Kind;
  // The connection led back to this node, which the key shows before any hello is sent. The node
  // id check further down catches the same case when the keys differ.
  if (key == identity_key()) co_return std::unexpected(of_kind(Kind::SelfConnection, "self-connection detected for " + address));

  peer_message::PeerHello hello{settings_.node_id, local_node_metadata()};
  // Without a token the hello goes out with no proof. With one, the proof is made from the token,
  // this node's key and the peer's key, in that order; the token itself is not put in the hello.
  if (const auto token = cluster_token(); !token.token.empty()) {
    hello.cluster_token_proof = cluster_token_proof(token.token, identity_key(), key);
    hello.cluster_token_rotated_at = token.rotated_at;
  }
  auto text = write_peer_message(PeerMessage::make(std::move(hello)));
  if (!text) co_return std::unexpected(other(std::move(text.error())));
  auto answered = co_await await_peer_ack(*socket, *text);
  if (!answered) {
    if (answered.error().message() == "timed out") {
      co_return std::unexpected(other(Error(fmt::format("peer at {} did not answer the handshake in time", address))));
    }
    co_return std::unexpected(other(std::move(answered.error())));
  }
  auto& answer = *answered;
  if (!answer.text) co_return std::unexpected(other(Error("expected text message for peer ack")));
  auto message = read_peer_message(answer.data);
  // A message that cannot be read and one of another type both end as a null ack. The pointer
  // comes from message, which must therefore stay alive as long as ack is used.
  const auto* ack = message ? message->get<peer_message::PeerHelloAck>() : nullptr;
  if (!ack) co_return std::unexpected(other(Error("unexpected peer response")));
  if (!ack->success) {
    const std::string reason = ack->message.value_or("");
    // The refusal is sorted by substrings of the peer's text, and the first match wins. The kind
    // decides how the reconnect loop reacts, so a change of wording on the answering side changes
    // that reaction too.
    if (reason.find("identity mismatch") != std::string::npos) {
      co_return std::unexpected(of_kind(
          Kind::IdentityRefused,
          fmt::format("peer at {} refused our identity: it has a different key pinned for this node", address)));
    }
    // Stays an ordinary failure, so the loop keeps retrying with back-off and the refusal does not
    // count towards the self-healing leave.
    if (reason.find(kTokenMismatchReason) != std::string::npos) {
      kLog.warn("peer refused the link: it holds another cluster token - give every node the same cluster_token",
                {log::kv("addr", address)});
      co_return std::unexpected(other(Error(fmt::format("peer at {} holds another cluster token", address))));
    }
    // This kind counts towards a self-healing leave, so the claim is accepted only when
    // identity_known confirms the address and key; from any other peer the same text falls through
    // to an ordinary rejection.
    if (reason.find("not a cluster member") != std::string::npos && identity_known(address, key)) {
      co_return std::unexpected(of_kind(Kind::NotClusterMember, address + " refused this node as not a cluster member"));
    }
    co_return std::unexpected(other(Error("peer rejected connection: " + reason)));
  }
  // The peer's success is only its own verdict; this node separately checks the proven key
  // together with the announced node id.
  if (!is_admitted_member(key, ack->node_id)) {
    co_return std::unexpected(
        other(Error(fmt::format("peer at {} ({}) is not a cluster member", address, ack->node_id.to_string()))));
  }
  if (ack->node_id == settings_.node_id) {
    kLog.warn("self-connection detected - ignoring this address", {log::kv("addr", address)});
    co_return std::unexpected(of_kind(Kind::SelfConnection, "self-connection detected for " + address));
  }
  // Pins and links are kept by node id, so a nil id must not get as far as either.
  if (ack->node_id.is_nil()) {
    co_return std::unexpected(other(Error(fmt::format("peer at {} announced the nil node id", address))));
  }
  {
    // The lock covers just this lookup and is released before check_identity_pin takes
    // pins_mutex_, so the two mutexes are not held together here.
    std::lock_guard lock(state_mutex_);
    if (removed_.contains(ack->node_id)) {
      co_return std::unexpected(other(Error(fmt::format("peer at {} is a removed node", address))));
    }
  }
  // Only a mismatch refuses the peer: a first contact returns PinnedNow and goes on like a match.
  if (check_identity_pin(ack->node_id, key) == PinCheck::Mismatch) {
    co_return std::unexpected(of_kind(
        Kind::IdentityRefused, fmt::format("peer at {} presented an identity that does not match its pin", address)));
  }
  // The expiry was meant for the dial; left in place, it would cut the established link when the
  // time came.
  socket->stream().expires_at(std::nullopt);

  PeerLink link;
  link.node_id = ack->node_id;
  link.identity = key;
  link.address = address;
  link.metadata = ack->metadata;
  link.link_id = next_link_id();
  link.lanes = std::make_shared<LinkLanes>();
  link.rtt = std::make_shared<LinkRtt>();
  link.control = std::make_shared<LinkControl>(socket->stream().get_executor(), socket);
  // Both calls read ack and link while they are intact; link is moved into the tasks further down.
  learn_tunnel_endpoint(link.node_id, address, ack->metadata.tunnel_endpoint_id, ack->metadata.tunnel_relay_url);
  note_peer_instance(link.node_id, ack->metadata.instance_id);
  // Copied out now because link is moved away before the return.
  const Uuid peer = link.node_id;
  // A link that was not registered still starts its tasks, but with closed lanes, and the dial
  // still returns the peer's id.
  if (!upgrade_link_to_tunnel(link, "outbound").registered) link.lanes->close();
  auto label = link_label(link.node_id, link.metadata);
  auto version = link.metadata.version;
  start_link_tasks(std::move(socket), std::move(link), "outbound", std::move(label), std::move(version));
  co_return peer;
}

// Pins the first key seen for a node and afterwards accepts only that key. The decision is made
// under the lock, but the notices go out after it is released, so a handler that comes back to the
// pins does not deadlock. With key A pinned, a dial showing B raises a conflict event, B again is
// refused without one, and C raises a new event.
PinCheck PeerTransport::check_identity_pin(const Uuid& node_id, const crypto::Key32& key) {
  std::optional<PinNotice> pinned;
  std::optional<IdentityConflictNotice> conflict;
  {
    std::unique_lock lock(pins_mutex_);
    auto it = pins_.find(node_id);
    if (it != pins_.end() && it->second.key == key) return PinCheck::Match;
    if (it == pins_.end()) {
      const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                             wendro::Clock::real().now_system().time_since_epoch())
                             .count();
      pins_[node_id] = IdentityPin{key, stamp};
      pinned = PinNotice{key, node_id, stamp};
    } else {
      // try_emplace leaves an existing entry untouched, so c->second still holds the previous
      // conflicting key when it is compared on the next line.
      auto [c, inserted] = conflicts_.try_emplace(node_id, key);
      const bool notify = inserted || c->second != key;
      c->second = key;
      if (notify) conflict = IdentityConflictNotice{it->second.key, node_id, key};
    }
  }
  if (pinned) {
    record_pin_notice(*pinned);
    return PinCheck::PinnedNow;
  }
  if (conflict && events_.conflict) events_.conflict(*conflict);
  return PinCheck::Mismatch;
}

// Starts a loop towards the tunnel address the peer announced, so that a peer reached directly
// also gets a tunnel link. Repeated calls do no harm: spawn_reconnect_loop ends at once when the
// address already has a loop.
void PeerTransport::learn_tunnel_endpoint(const Uuid& peer, const std::string& current_address,
                                          const std::optional<std::string>& endpoint_id,
                                          const std::optional<std::string>& relay) {
  if (!endpoint_id) return;
  if (settings_.own_tunnel_endpoint && *settings_.own_tunnel_endpoint == *endpoint_id) return;
  if (relay) note_tunnel_relay(*endpoint_id, *relay);
  const std::string address = tunnel_address(*endpoint_id);
  // This dial already used the announced tunnel address, so there is nothing to add.
  if (address == current_address) return;
  // The detached loop holds its own shared pointer and so keeps the transport alive while it runs.
  asio::co_spawn(executor_, spawn_reconnect_loop(shared_from_this(), address, peer), asio::detached);
}

}  // namespace wendro::cluster
