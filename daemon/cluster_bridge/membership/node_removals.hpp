#pragma once
// Which nodes stand removed from the cluster: one record per node, last writer wins on its
// stamp, and at equal stamps a removal wins (a tie never lifts one). A node removed by a sync
// is forgotten in the roster here; the caller bans it in the node layer.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "daemon/config/sections/cluster.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::cluster_bridge {

struct NodeRemovalOutcome {
  std::vector<Uuid> newly_removed;  // in the order of the incoming records
  std::vector<Uuid> restored;       // removals a newer adoption lifted
};

// A record about `self` is passed over.
NodeRemovalOutcome merge_node_removals(config::ClusterSection& section, const std::vector<config::NodeRemoval>& incoming,
                                       const Uuid& self);
// This node's own change: the stamp always moves above the one it replaces.
void mark_node_removal(config::ClusterSection& section, const Uuid& node_id, bool removed, std::int64_t now_ms);
// Roster pruning, order kept: every entry of the node (or of one of the nodes), and every entry
// with an address whose host (`address_host`) is in `hosts`; an empty host set prunes by id
// only, and an entry without a node id can only go by its addresses.
void prune_roster_for_node(std::vector<config::PeerEntry>& peer_nodes, const Uuid& node_id, const std::set<std::string>& hosts);
void prune_roster_for_nodes(std::vector<config::PeerEntry>& peer_nodes, const std::set<Uuid>& node_ids,
                            const std::set<std::string>& hosts);
// The node's roster entries go, and every `peers` address one of them lists (addresses are
// compared whole: nodes may share a host).
void forget_roster_node(config::ClusterSection& section, const Uuid& node_id);
// Appends the addresses not yet listed, trimmed; empty ones skipped. True when it grew.
bool merge_removed_addresses(config::ClusterSection& section, const std::vector<std::string>& incoming);

}  // namespace wendro::daemon::cluster_bridge
