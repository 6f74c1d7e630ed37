#pragma once
// The bridge's handlers for membership and identity events.

#include <boost/asio/awaitable.hpp>

#include "daemon/cluster_bridge/bridge.hpp"

namespace wendro::daemon::cluster_bridge {

// A peer's identity pinned on first contact: stored in its roster entry and saved.
boost::asio::awaitable<void> on_identity_pinned(ClusterBridge& services, const cluster::NodeEvent& event);
void on_identity_mismatch(const cluster::NodeEvent& event);
// The node's member records as they stand: saved as `members` when they differ from the saved ones.
boost::asio::awaitable<void> on_membership_changed(ClusterBridge& services, const cluster::NodeEvent& event);
void on_all_peers_refused(ClusterBridge& services);
// A controlling peer forgot a node: its roster entry and addresses (and the addresses the peer
// named) leave the roster, with a removal tombstone unless the node asked for itself; saved
// every time.
boost::asio::awaitable<void> on_peer_forget_node(ClusterBridge& services, const cluster::NodeEvent& event);

}  // namespace wendro::daemon::cluster_bridge
