/*
 * Holds the conversation in which a remote daemon joins this cluster, as a fixed sequence of
 * requests over one authenticated link. It connects, reads the remote's configuration and
 * connected peers, and checks both before anything is signed. Then it signs the admission, sends
 * it with the roster and token in InitCluster, and waits for the acknowledgement. Each reply is
 * picked out by a filter that accepts a message, fails the wait or lets it go on. The first
 * failure ends the conversation, except a missing peer status, which only skips that check.
 */
#include "daemon/cluster_formation/joining/adoption_probe.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cluster/link/membership_sync.hpp"
#include "daemon/cluster_bridge/membership/roster.hpp"
#include "daemon/cluster_formation/roster/rules.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/core/logging.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/crypto/hex.hpp"
#include "util/http/loopback.hpp"
#include "util/membership/member_record.hpp"
#include "util/net/address_text.hpp"

namespace wendro::daemon::cluster_formation {

namespace asio = boost::asio;
using cluster_bridge::address_host;

namespace {

const Log& probe_log() {
  static const Log log("wendro_daemon::server::cluster_handlers");
  return log;
}

// Passed to each of the three waits separately, so slow replies can add up to 150 seconds.
constexpr std::chrono::seconds kReplyLimit{50};

struct RemoteConfig {
  // None when the remote reported no usable id; the probe refuses that only after the identity and
  // peer checks.
  std::optional<Uuid> node_id;
  std::string identity;
  std::uint16_t peer_port = 0;
};

std::optional<Uuid> usable_node_id(std::string_view text) {
  auto id = Uuid::parse(text);
  // The nil UUID parses correctly but identifies no node, so it is treated like unreadable text.
  if (!id || id->is_nil()) return std::nullopt;
  return *id;
}

const server_message::Error* error_reply(const ServerMessage& m) { return m.get<server_message::Error>(); }

asio::awaitable<AdoptResult<RemoteConfig>> read_remote_config(client_auth::HandshakeLink& link) {
  const ClientMessage ask = ClientMessage::of(ClientMessageKind::GetClusterConfig);
  if (auto sent = co_await send_remote_request(link, ask); !sent) co_return std::unexpected(std::move(sent.error()));
  // An Error fails the wait, a ClusterConfig ends it, and nullopt skips other messages that arrive
  // on the link in between.
  const ReplyFilter config_or_error = [](const ServerMessage& m) -> ReplyVerdict<ServerMessage> {
    if (const auto* e = error_reply(m))
      return std::unexpected(adopt_failure(fmt::format("the remote daemon refused GetClusterConfig: {}", e->message)));
    if (m.get<server_message::ClusterConfig>()) return m;
    return std::nullopt;
  };
  auto reply = co_await await_remote_reply(link, "GetClusterConfig", kReplyLimit, config_or_error);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The pointer cannot be null, since the filter accepts only messages that hold a ClusterConfig.
  const auto& config = *reply->get<server_message::ClusterConfig>();
  co_return RemoteConfig{usable_node_id(config.node_id), config.identity, config.peer_port};
}

// The remote's connected peers, or none when it did not tell (the check is then skipped).
asio::awaitable<AdoptResult<std::optional<std::vector<NodeInfo>>>> read_remote_peers(client_auth::HandshakeLink& link) {
  const ClientMessage ask = ClientMessage::of(ClientMessageKind::ClusterStatus);
  // A request that cannot be sent means the link has failed and ends the adoption; only a missing
  // reply is tolerated further down.
  if (auto sent = co_await send_remote_request(link, ask); !sent) co_return std::unexpected(std::move(sent.error()));
  // An error reply is not an answer here: the wait goes on to its limit.
  const ReplyFilter status_only = [](const ServerMessage& m) -> ReplyVerdict<ServerMessage> {
    if (m.get<server_message::ClusterStatus>()) return m;
    return std::nullopt;
  };
  auto reply = co_await await_remote_reply(link, "ClusterStatus", kReplyLimit, status_only);
  if (!reply) {
    probe_log().warn("adoption probe failed - continuing with adoption", {kv("error", reply.error().error.to_string())});
    co_return std::optional<std::vector<NodeInfo>>{};
  }
  // Peers that are merely listed do not count: of three listed with one connected, one is
  // returned. An empty list means the remote answered and has no links.
  std::vector<NodeInfo> connected;
  for (const auto& peer : reply->get<server_message::ClusterStatus>()->cluster.peers)
    if (peer.connected) connected.push_back(peer);
  co_return std::optional<std::vector<NodeInfo>>(std::move(connected));
}

bool knows_any(const KnownNodes& known, const std::vector<NodeInfo>& peers) {
  // One match by id or by host is enough, so a remote with three connected peers passes if this
  // node knows one of them. Hosts are compared without ports, so a peer known under another port
  // still matches.
  return std::any_of(peers.begin(), peers.end(), [&](const NodeInfo& p) {
    const bool by_id = std::find(known.ids.begin(), known.ids.end(), p.id) != known.ids.end();
    const std::string host(address_host(p.peer_address));
    const bool by_host = std::find(known.hosts.begin(), known.hosts.end(), host) != known.hosts.end();
    return by_id || by_host;
  });
}

}  // namespace

asio::awaitable<AdoptResult<AdoptionProbeResult>> run_adoption_probe(const FormationServices& services,
                                                                     const AdoptionRequest& request) {
  const auto& host = request.target.host;
  const auto port = request.target.port;
  const identity::IdentityKeyPair& own = *services.identity;
  const identity::NodeIdentity own_identity{own.public_key()};
  auto opened = co_await connect_remote_daemon(request.target, own_identity, services.blocking);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  // Refers into `opened`, which has to stay in scope until the last reply has been read.
  auto& link = opened->node.link();
  const identity::NodeIdentity presented = opened->presented;

  auto remote = co_await read_remote_config(link);
  if (!remote) co_return std::unexpected(std::move(remote.error()));
  const std::string presented_hex = crypto::hex32(presented.key);
  // The configuration reply is only a claim, while the presented key comes from the connection.
  // The texts are compared exactly, so the remote must report lowercase hexadecimal.
  if (remote->identity != presented_hex)
    co_return std::unexpected(adopt_failure(fmt::format("the node at {}:{} reports identity {} but its connection presented {}",
                                                        host, port, remote->identity, presented_hex)));

  const KnownNodes known = known_nodes_of(services.config->snapshot()->cluster);
  auto peers = co_await read_remote_peers(link);
  if (!peers) co_return std::unexpected(std::move(peers.error()));
  // Both no answer and an empty list pass; only connected peers that are all unknown here lead to
  // a refusal.
  if (*peers && !(*peers)->empty() && !knows_any(known, **peers))
    co_return std::unexpected(adopt_failure(
        fmt::format("Remote node is in an active cluster with {} connected peer(s) that are not members of this cluster. "
                    "Remove them from their cluster first.",
                    (*peers)->size())));

  const std::int64_t now_ms = services.now_ms();
  if (!remote->node_id) co_return std::unexpected(adopt_failure(fmt::format("the node at {} reports no node id", net::host_port_text(host, port))));
  const Uuid remote_id = *remote->node_id;

  // Read anew because the configuration may have changed during the waits. The local snapshot also
  // keeps `section` valid across the later ones.
  const config::ConfigSnapshot config = services.config->snapshot();
  if (!config->cluster || !config->cluster->node_id) co_return std::unexpected(adopt_failure("this node has no node id"));
  const auto& section = *config->cluster;
  // Signed with this node's key for the key the remote presented, not for the identity text it
  // reported. The record is turned into its stored form once, and that same record is both sent
  // and returned.
  const config::MemberRecord admission = cluster_bridge::stored_member(cluster::wire_member_record(
      membership::sign_member_record(own, *section.node_id, remote_id, presented.key, true, static_cast<std::uint64_t>(now_ms))));
  std::vector<config::MemberRecord> members = members_with_admission(section.members, admission);

  // The daemon's own display name comes before the one in the cluster section.
  OwnRosterEntry self{.node_id = section.node_id,
                      .name = config->display_name ? config->display_name : section.display_name,
                      .advertise_address = request.our_advertise_address,
                      .identity_hex = crypto::hex32(own.public_key()),
                      .now_ms = now_ms};
  // Joining and splitting again gives the host in the form address_host produces, as for the peer
  // addresses above.
  const std::string remote_host(address_host(net::host_port_text(host, port)));
  std::vector<config::PeerEntry> roster = roster_for_adopted_node(config->cluster, self, remote_id, remote_host);

  client_message::InitCluster init;
  init.cluster_token = request.cluster_token;
  for (const auto& entry : roster) init.peer_nodes.push_back(cluster_bridge::wire_peer_entry(entry));
  for (const auto& member : members) init.members.push_back(cluster_bridge::wire_member(member));
  // A loopback host would point every other node at itself, so no address is sent for it.
  // Otherwise the reported peer port is used: host "nodeb" with peer port 8001 gives "nodeb:8001".
  if (!http::is_loopback_host(host)) init.advertise_address = net::host_port_text(host, remote->peer_port);
  init.display_name = request.display_name;
  // With no running node here, this daemon restarts after the adoption, and the remote is asked to
  // do the same.
  init.restart = services.running_node() == nullptr;
  const ClientMessage init_message = ClientMessage::make(std::move(init));
  if (auto sent = co_await send_remote_request(link, init_message); !sent) co_return std::unexpected(std::move(sent.error()));
  const ReplyFilter init_ack = [](const ServerMessage& m) -> ReplyVerdict<ServerMessage> {
    std::optional<std::string> refusal;
    if (const auto* e = error_reply(m)) refusal = e->message;
    if (const auto* ack = m.get<server_message::ClusterActionAck>()) {
      // An acknowledgement of another action is not the answer to this request, so the wait goes
      // on. A negative one for init_cluster is reported as a refusal, in the same way as an Error.
      if (ack->action != "init_cluster") return std::nullopt;
      if (ack->ok) return m;
      refusal = ack->message;
    }
    if (!refusal) return std::nullopt;
    return std::unexpected(adopt_failure(fmt::format("the remote daemon refused InitCluster: {}", *refusal)));
  };
  auto acked = co_await await_remote_reply(link, "InitCluster", kReplyLimit, init_ack);
  if (!acked) co_return std::unexpected(std::move(acked.error()));
  // Reached only after a positive acknowledgement, so the caller records a remote that has
  // accepted the admission.
  co_return AdoptionProbeResult{admission, presented, remote->peer_port, remote_id};
}

}  // namespace wendro::daemon::cluster_formation
