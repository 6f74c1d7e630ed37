// The membership records a peer sends, merged into the transport's, and this node's own
// announcement of the records when they changed.
#include <algorithm>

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
  // The sets queued right behind this one (nothing of another kind between) are merged with
  // it as one batch: as a cluster forms each peer sends its whole set at every change, and one
  // merge checks only the best statement about each member where several sets carry versions.
  struct PeerSet {
    Uuid peer;
    std::vector<membership::MemberRecord> records;
  };
  std::vector<PeerSet> sets;
  auto read_set = [](const std::vector<WireMemberRecord>& wire) {
    std::vector<membership::MemberRecord> out;
    out.reserve(wire.size());
    for (const auto& r : wire) out.push_back(member_record_from_wire(r));
    return out;
  };
  sets.push_back({from, read_set(records)});
  for (const auto& next : node->queues().take_following(PeerMessageKind::SyncMembership))
    if (const auto* sync = next.message.get<pm::SyncMembership>()) sets.push_back({next.peer, read_set(sync->records)});
  std::vector<membership::MemberRecord> batch;
  for (const auto& set : sets) batch.insert(batch.end(), set.records.begin(), set.records.end());
  const auto changed = node->transport().merge_membership_and_prune_links(batch);
  if (changed.empty()) co_return;
  // A line for each sender whose set carried a change, counting the changes it carried first.
  std::vector<bool> told(changed.size(), false);
  for (const auto& set : sets) {
    std::size_t carried = 0;
    for (std::size_t i = 0; i < changed.size(); ++i) {
      if (told[i] || std::find(set.records.begin(), set.records.end(), changed[i]) == set.records.end()) continue;
      told[i] = true;
      ++carried;
    }
    if (carried > 0)
      kLog.info("merged membership records from a peer", {log::kv("peer", set.peer.to_string()), log::kv("changed", carried)});
  }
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
