// The membership records a peer sends, merged into the transport's, and this node's own
// announcement of the records when they changed.
#include "cluster/link/membership_sync.hpp"
#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "protocol/peer_message/config_sync.hpp"
#include "util/log/log.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace pm = peer_message;
namespace {

const log::Log kLog("wendro_cluster::node");

}  // namespace

asio::awaitable<void> handle_peer_membership(std::shared_ptr<ClusterNode> node, Uuid from,
                                             std::vector<WireMemberRecord> records) {
  std::vector<membership::MemberRecord> batch;
  batch.reserve(records.size());
  for (const auto& r : records) batch.push_back(member_record_from_wire(r));
  const auto changed = node->transport().apply_membership_and_prune_links(batch);
  if (changed == 0) co_return;
  kLog.info("merged membership records from a peer", {log::kv("peer", from.to_string()), log::kv("changed", changed)});
  node->set_membership_unannounced(true);
  co_return;
}

asio::awaitable<void> announce_membership_when_due(std::shared_ptr<ClusterNode> node) {
  if (!node->membership_unannounced() || node->queues().holds_message(PeerMessageKind::SyncMembership)) co_return;
  co_await announce_membership(node);
}

asio::awaitable<void> announce_membership(std::shared_ptr<ClusterNode> node) {
  node->set_membership_unannounced(false);
  std::vector<WireMemberRecord> records;
  for (const auto& r : node->transport().member_records()) records.push_back(wire_member_record(r));
  // The bridge saves the transport's records as they stand when it gets to the event.
  NodeEvent event{.kind = NodeEventKind::MembershipChanged};
  co_await node->raise(std::move(event));
  PeerMessage sync = PeerMessage::make(pm::SyncMembership{std::move(records)});
  co_await node->transport().broadcast_to_peers(std::move(sync));
}

}  // namespace wendro::cluster
